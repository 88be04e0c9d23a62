#include "ui/widgets/ProcessingWidgetView.h"

#include "foundation/Loc.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WidgetPanel.h"
#include "ui/widgets/WidgetStyle.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMetaObject>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

using Phase = WidgetActivityPhase;

QColor color(unsigned hex, double opacity = 1) { return WidgetColor::rgb(hex, opacity); }

// The activity pill: material in a capsule, rows stacked without spacing.
class ActivityPill : public QWidget {
public:
    explicit ActivityPill(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintShape(p, capsulePath(QRectF(rect())), WidgetColor::regularMaterial());
    }
};

// The target's icon, or the tinted placeholder.
class TargetIconView : public QWidget {
public:
    explicit TargetIconView(QWidget* parent) : QWidget(parent) { setFixedSize(14, 14); }
    void setIcon(const QIcon& icon) {
        icon_ = icon;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintAppIcon(p, QRectF(rect()), icon_);
    }

private:
    QIcon icon_;
};

} // namespace

// ---- ProcessingProgressBar -------------------------------------------------------------------

ProcessingProgressBar::ProcessingProgressBar(QWidget* parent)
    : QWidget(parent), shownProgress_(this, [this] { update(); }), ticker_(this, [this] { update(); }) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedHeight(2);
}

void ProcessingProgressBar::setState(double progress, bool delivered, bool isOverEstimate) {
    if (!std::isfinite(progress)) progress = 0; // an undefined share draws no fill
    if (progress != progress_) shownProgress_.animateTo(progress, AnimationCurve::easeOut(0.22));
    progress_ = progress;
    delivered_ = delivered;
    isOverEstimate_ = isOverEstimate;
    if (isOverEstimate_ && (pulsing_ || glinting_))
        ticker_.start();
    else
        ticker_.stop();
    update();
}

void ProcessingProgressBar::setPulsing(bool pulsing) {
    if (pulsing && !pulsing_) pulseStart_ = Clock::shared().uptime();
    pulsing_ = pulsing;
    setState(progress_, delivered_, isOverEstimate_);
}

void ProcessingProgressBar::setGlinting(bool glinting) {
    if (glinting && !glinting_) glintStart_ = Clock::shared().uptime();
    glinting_ = glinting;
    setState(progress_, delivered_, isOverEstimate_);
}

double ProcessingProgressBar::fillWidth() const {
    const double f = width() * shownProgress_.value();
    return std::isfinite(f) ? std::max(0.0, f) : 0.0;
}

double ProcessingProgressBar::fillOpacity() const {
    if (!(isOverEstimate_ && pulsing_)) return 1;
    return 1 - 0.42 * repeatingFraction(pulseStart_, 0.9, true);
}

QColor ProcessingProgressBar::fillColor() const {
    return color(delivered_ ? WidgetColor::success : WidgetColor::accent);
}

std::optional<double> ProcessingProgressBar::glintOffset() const {
    if (!isOverEstimate_) return std::nullopt;
    if (!glinting_) return -glintWidth;
    const double end = std::max(0.0, fillWidth() - glintWidth);
    const double f = QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(repeatingFraction(glintStart_, 1.7, true));
    return -glintWidth + (end + glintWidth) * f;
}

void ProcessingProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF track(0, 0, width(), height());
    paintShape(p, capsulePath(track), color(WidgetColor::track, 0.72));
    const double fill = fillWidth();
    if (fill <= 0) return;
    p.setClipRect(QRectF(0, 0, fill, height()));
    QColor tone = fillColor();
    tone.setAlphaF(float(fillOpacity()));
    paintShape(p, capsulePath(QRectF(0, 0, fill, height())), tone);
    if (const auto x = glintOffset()) {
        QLinearGradient glint(*x, 0, *x + glintWidth, 0);
        glint.setColorAt(0, Qt::transparent);
        glint.setColorAt(0.5, color(0xFFFFFF, 0.58));
        glint.setColorAt(1, Qt::transparent);
        p.fillRect(QRectF(*x, 0, glintWidth, height()), glint);
    }
}

// ---- ProcessingWidgetView --------------------------------------------------------------------

ProcessingWidgetView::ProcessingWidgetView(RecordingMode mode, QWidget* parent)
    : ProcessingWidgetView(mode, WidgetRecordingModel::shared(), WidgetActivityModel::shared(), Loc::shared(), parent) {
}

ProcessingWidgetView::ProcessingWidgetView(RecordingMode mode, WidgetRecordingModel& recordingState,
                                           WidgetActivityModel& activity, Loc& loc, QWidget* parent)
    : QWidget(parent), mode_(mode), recordingState_(recordingState), activity_(activity), loc_(loc) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    buildActivityLayout();
    buildClassicLayout();
    stack->addWidget(activityPill_);
    stack->addWidget(classicPill_);

    lastOverEstimate_ = activity_.snapshot->isOverEstimate;
    activity_.snapshot.subscribe(this, [this](const WidgetActivitySnapshot& s) {
        const bool changed = s.isOverEstimate != lastOverEstimate_;
        lastOverEstimate_ = s.isOverEstimate;
        refresh();
        if (changed && layout_ == Layout::activity) restartOverEstimateAnimation();
    });
    connect(&recordingState_, &ObservableObject::changed, this, &ProcessingWidgetView::refresh);
    recordingState_.transcriptReleaseTargetPulse.subscribe(this, [this](int) {
        if (layout_ == Layout::classic) pulseTargetHighlight();
    });
    recordingState_.transcriptDeliveryFeedbackPulse.subscribe(this, [this](int) {
        if (layout_ == Layout::classic) pulseDeliveryHighlight();
    });
    connect(&loc_, &ObservableObject::changed, this, &ProcessingWidgetView::refresh);
    refresh();
}

void ProcessingWidgetView::buildActivityLayout() {
    activityPill_ = new ActivityPill(this);
    activityPill_->setObjectName(QStringLiteral("activityPill"));
    activityPill_->setFixedHeight(28);
    auto* rows = new QVBoxLayout(activityPill_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);

    auto* header = new QWidget(activityPill_);
    header->setFixedHeight(24);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 0, 12, 0);
    headerRow->setSpacing(0);

    processingHeader_ = new QWidget(header);
    processingHeader_->setObjectName(QStringLiteral("processingHeader"));
    auto* processing = new QHBoxLayout(processingHeader_);
    processing->setContentsMargins(0, 0, 0, 0);
    processing->setSpacing(5);
    targetIcon_ = new TargetIconView(processingHeader_);
    targetName_ = new LineText(widgetFont(10, QFont::DemiBold), color(WidgetColor::text), processingHeader_);
    targetName_->setElides(true);
    processingEscape_ = new LineText(widgetFont(9, QFont::Medium), color(WidgetColor::hint), processingHeader_);
    processing->addWidget(targetIcon_, 0, Qt::AlignVCenter);
    processing->addWidget(targetName_, 0, Qt::AlignVCenter);
    processing->addSpacerItem(new QSpacerItem(8, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    processing->addWidget(processingEscape_, 0, Qt::AlignVCenter);
    headerRow->addWidget(processingHeader_);

    statusHeader_ = new QWidget(header);
    statusHeader_->setObjectName(QStringLiteral("statusHeader"));
    auto* status = new QHBoxLayout(statusHeader_);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(7);
    statusIcon_ =
        new SymbolView(QStringLiteral("waveform"), 12, color(WidgetColor::accent), QSize(16, 16), statusHeader_);
    statusTitle_ = new LineText(widgetFont(11, QFont::DemiBold), color(WidgetColor::text), statusHeader_);
    statusTitle_->setElides(true, true);
    status->addWidget(statusIcon_, 0, Qt::AlignVCenter);
    status->addWidget(statusTitle_, 1, Qt::AlignVCenter);
    headerRow->addWidget(statusHeader_);
    rows->addWidget(header);

    // The bar is 9 pt in from each side; cancelled leaves its 2 pt empty.
    auto* barRow = new QHBoxLayout;
    barRow->setContentsMargins(9, 0, 9, 0);
    progressBar_ = new ProcessingProgressBar(activityPill_);
    barRow->addWidget(progressBar_);
    rows->addLayout(barRow);
    rows->addSpacing(2);
}

QWidget* ProcessingWidgetView::pill() const { return layout_ == Layout::activity ? activityPill_ : classicPill_; }

void ProcessingWidgetView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    isAnimating_ = true;
    spinner_->setAnimating(true);
    if (layout_ == Layout::activity) restartOverEstimateAnimation();
}

void ProcessingWidgetView::restartOverEstimateAnimation() {
    isOverEstimatePulsing_ = false;
    isOverEstimateGlinting_ = false;
    progressBar_->setPulsing(false);
    progressBar_->setGlinting(false);
    if (!activity_.snapshot->isOverEstimate) return;
    // A later turn, so both repeating animations start from rest.
    QMetaObject::invokeMethod(
        this,
        [this] {
            isOverEstimatePulsing_ = true;
            isOverEstimateGlinting_ = true;
            progressBar_->setPulsing(true);
            progressBar_->setGlinting(true);
        },
        Qt::QueuedConnection);
}

void ProcessingWidgetView::pulseTargetHighlight() { pulse(isTargetHighlighted_); }

void ProcessingWidgetView::pulseDeliveryHighlight() { pulse(isDeliveryHighlighted_); }

void ProcessingWidgetView::pulse(bool& highlighted) {
    if (mode_ == RecordingMode::transcript) pulseFor(this, highlighted, highlightSeconds, [this] { refresh(); });
}

void ProcessingWidgetView::refresh() {
    layout_ = showChosenLayout(mode_, activityPill_, classicPill_) ? Layout::activity : Layout::classic;
    if (layout_ == Layout::activity)
        refreshActivity();
    else
        refreshClassic();
}

QString ProcessingWidgetView::statusTitle() const {
    const WidgetActivitySnapshot& s = activity_.snapshot.get();
    switch (s.phase) {
    case Phase::idle:
    case Phase::recording:
        return loc_.t(QStringLiteral("widget.dictaline"));
    case Phase::processing:
        return s.target ? s.target->shortName : loc_.t(QStringLiteral("widget.processing"));
    case Phase::delivered:
        return loc_.t(QStringLiteral("widget.dictalineDelivered"))
            .replace(QStringLiteral("%@"), s.target ? s.target->shortName : loc_.t(QStringLiteral("widget.dictaline")));
    case Phase::resultReady:
        return loc_.t(QStringLiteral("widget.dictalineResultReady"));
    case Phase::cancelled:
        return loc_.t(QStringLiteral("widget.dictalineCancelled"));
    }
    return {};
}

QString ProcessingWidgetView::accessibilityText() const {
    const WidgetActivitySnapshot& s = activity_.snapshot.get();
    if (s.phase == Phase::delivered)
        return loc_.t(QStringLiteral("widget.dictalineDelivered"))
            .replace(QStringLiteral("%@"),
                     s.target ? s.target->targetAppName : loc_.t(QStringLiteral("widget.dictaline")));
    if (s.phase == Phase::processing && s.target) return s.target->targetAppName;
    return statusTitle();
}

void ProcessingWidgetView::refreshActivity() {
    const WidgetActivitySnapshot& s = activity_.snapshot.get();
    const bool processing = s.phase == Phase::processing;
    processingHeader_->setVisible(processing);
    statusHeader_->setVisible(!processing);
    if (processing) {
        static_cast<TargetIconView*>(targetIcon_)->setIcon(s.target ? s.target->icon : QIcon());
        targetName_->setText(s.target ? s.target->shortName : loc_.t(QStringLiteral("widget.processing")));
        processingEscape_->setText(loc_.t(QStringLiteral("widget.escClose")));
        processingHeader_->setAccessibleName(accessibilityText());
    } else {
        switch (s.phase) {
        case Phase::delivered:
            statusIcon_->setSymbol(QStringLiteral("checkmark.circle.fill"), 14, color(WidgetColor::success));
            break;
        case Phase::resultReady:
            statusIcon_->setSymbol(QStringLiteral("doc.badge.checkmark"), 13, color(WidgetColor::accent));
            break;
        case Phase::cancelled:
            statusIcon_->setSymbol(QStringLiteral("xmark.circle"), 13, color(WidgetColor::muted));
            break;
        default:
            statusIcon_->setSymbol(QStringLiteral("waveform"), 12, color(WidgetColor::accent));
            break;
        }
        statusTitle_->setText(statusTitle());
        statusTitle_->setColor(color(s.phase == Phase::cancelled   ? WidgetColor::muted
                                     : s.phase == Phase::delivered ? WidgetColor::success
                                                                   : WidgetColor::text));
        statusTitle_->setAccessibleName(accessibilityText());
    }
    progressBar_->setState(s.progress, s.phase == Phase::delivered, s.isOverEstimate);
    // Cancelled draws no bar; the pill keeps its fixed height.
    progressBar_->setVisible(s.phase != Phase::cancelled);
}

} // namespace ostrel
