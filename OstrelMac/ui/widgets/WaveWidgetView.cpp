#include "ui/widgets/WaveWidgetView.h"

#include "foundation/Loc.h"
#include "foundation/UserDefaultsFlag.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WidgetModels.h"
#include "ui/widgets/WidgetPanel.h"
#include "ui/widgets/WidgetStyle.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace ostrel {

namespace {

QColor mix(unsigned hex, double opacity) { return WidgetColor::rgb(hex, opacity); }

const AnimationCurve highlightSpring = AnimationCurve::spring(0.24, 0.68);

} // namespace

// ---- WaveBarsView ----------------------------------------------------------------------------

WaveBarsView::WaveBarsView(const QColor& color, int barCount, double maxBarHeight, double minBarHeight, QWidget* parent)
    : QWidget(parent), color_(color), barCount_(std::max(0, barCount)), maxBarHeight_(maxBarHeight),
      minBarHeight_(minBarHeight), from_(barCount_, minBarHeight), to_(barCount_, minBarHeight), ticker_(this, [this] {
          update();
          if (std::chrono::duration<double>(Clock::shared().uptime() - start_).count() >= heightAnimation)
              ticker_.stop();
      }) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(int(std::ceil(naturalWidth())), int(std::ceil(maxBarHeight_)));
}

void WaveBarsView::setLevels(const QList<float>& levels) {
    QList<double> now(barCount_);
    for (int i = 0; i < barCount_; ++i) now[i] = barHeight(i);
    from_ = now;
    for (int i = 0; i < barCount_; ++i) {
        const double level = i < levels.size() ? levels[i] : 0.0;
        to_[i] = minBarHeight_ + level * (maxBarHeight_ - minBarHeight_);
    }
    start_ = Clock::shared().uptime();
    ticker_.start();
    update();
}

void WaveBarsView::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

double WaveBarsView::targetHeight(int bar) const { return bar >= 0 && bar < barCount_ ? to_[bar] : 0; }

double WaveBarsView::barHeight(int bar) const {
    if (bar < 0 || bar >= barCount_) return 0;
    const double t = std::chrono::duration<double>(Clock::shared().uptime() - start_).count();
    const double f = AnimationCurve::easeOut(heightAnimation).at(t);
    return from_[bar] + (to_[bar] - from_[bar]) * f;
}

QSize WaveBarsView::sizeHint() const { return {int(std::ceil(naturalWidth())), int(std::ceil(maxBarHeight_))}; }

void WaveBarsView::paintBars(QPainter& painter) const {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor fill = color_;
    fill.setAlphaF(color_.alphaF() * 0.7f);
    painter.setBrush(fill);
    const double left = (width() - naturalWidth()) / 2;
    const double midY = height() / 2.0;
    const double t = std::chrono::duration<double>(Clock::shared().uptime() - start_).count();
    const double f = AnimationCurve::easeOut(heightAnimation).at(t);
    for (int i = 0; i < barCount_; ++i) {
        const double h = from_[i] + (to_[i] - from_[i]) * f;
        const QRectF bar(left + i * (barWidth + barSpacing), midY - h / 2, barWidth, h);
        painter.drawRoundedRect(bar, 1, 1);
    }
}

void WaveBarsView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintBars(p);
}

// ---- CaptureBadge ----------------------------------------------------------------------------

CaptureBadge::CaptureBadge(QWidget* parent) : HighlightChip(4, 7, 4, parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setObjectName(QStringLiteral("captureBadge"));
    restyle();
}

void CaptureBadge::setCount(int count) {
    if (count == count_ && !text().isEmpty()) return;
    count_ = count;
    restyle();
}

void CaptureBadge::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    restyle();
}

void CaptureBadge::restyle() {
    const QColor color = color_;
    setLeading(QSizeF(9, 9), [color](QPainter& p, const QRectF& box) {
        SymbolTable::paint(p, QStringLiteral("paperclip"), 9, box, color);
    });
    setText(QString::number(count_), widgetFont(10, QFont::DemiBold), color_);
    setLookFor([color](double e) {
        QColor fill = color;
        fill.setAlphaF(float(std::clamp(0.08 + 0.10 * e, 0.0, 1.0)));
        return Look{fill, {}, 0, 1.0 + 0.08 * e};
    });
}

// ---- WaveWidgetView --------------------------------------------------------------------------

WaveWidgetView::WaveWidgetView(RecordingMode mode, QWidget* parent)
    : WaveWidgetView(mode, WidgetRecordingModel::shared(), WidgetActivityModel::shared(), Loc::shared(), parent) {}

WaveWidgetView::WaveWidgetView(RecordingMode mode, WidgetRecordingModel& recordingState, WidgetActivityModel& activity,
                               Loc& loc, QWidget* parent)
    : QWidget(parent), mode_(mode), recordingState_(recordingState), activity_(activity), loc_(loc) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);

    // Activity layout: exactly 28 pt high, as wide as offered, the row centred.
    activityPill_ = new PillView(Qt::white, QMargins(14, 6, 14, 6), 6, this);
    activityPill_->setObjectName(QStringLiteral("activityPill"));
    activityPill_->setFixedHeight(28);
    activityPill_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    activityHint_ = new LineText(widgetFont(9, QFont::Medium), mix(WidgetColor::alert, 1), activityPill_);
    activityHint_->setElides(true, true);
    activityBars_ = new WaveBarsView(mix(WidgetColor::accent, 1), 13, 16, 2, activityPill_);
    countdown_ = new LineText(widgetFont(10, QFont::DemiBold, true), mix(WidgetColor::alert, 1), activityPill_);
    activityBadge_ = new CaptureBadge(activityPill_);
    activityBadge_->setColor(mix(WidgetColor::accent, 1));
    activityEscape_ = new LineText(widgetFont(9, QFont::Medium), mix(WidgetColor::hint, 1), activityPill_);
    QHBoxLayout* row = activityPill_->row();
    row->addStretch(1);
    for (QWidget* w :
         {static_cast<QWidget*>(activityHint_), static_cast<QWidget*>(activityBars_), static_cast<QWidget*>(countdown_),
          static_cast<QWidget*>(activityBadge_), static_cast<QWidget*>(activityEscape_)})
        row->addWidget(w, 0, Qt::AlignVCenter);
    row->addStretch(1);
    stack->addWidget(activityPill_);

    // Classic layout: its content's natural size, centred in the panel.
    classicPill_ = new PillView(Qt::white, QMargins(14, 6, 14, 6), 6, this);
    classicPill_->setObjectName(QStringLiteral("classicPill"));
    classicPill_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* dot = new DotView(modeColor(), 8, 0, classicPill_);
    dot_ = dot;
    classicBars_ = new WaveBarsView(modeColor(), 13, 16, 2, classicPill_);
    classicBadge_ = new CaptureBadge(classicPill_);
    classicHint_ = new LineText(widgetFont(9, QFont::Medium), mix(WidgetColor::systemRed, 0.8), classicPill_);
    classicEscape_ = new LineText(widgetFont(9, QFont::Medium), mix(WidgetColor::systemGray, 0.5), classicPill_);
    for (QWidget* w : {dot_, static_cast<QWidget*>(classicBars_), static_cast<QWidget*>(classicBadge_),
                       static_cast<QWidget*>(classicHint_), static_cast<QWidget*>(classicEscape_)})
        classicPill_->row()->addWidget(w, 0, Qt::AlignVCenter);
    stack->addWidget(classicPill_, 0, Qt::AlignCenter);

    classicBadge_->setColor(modeColor());
    QColor glow = modeColor();
    glow.setAlphaF(0.5f);
    classicPill_->setGlow(dot_, glow, 4);

    // The bars follow the levels on their own; everything else redraws the layout.
    recordingState_.levels.subscribe(this, [this](const QList<float>& levels) {
        activityBars_->setLevels(levels);
        classicBars_->setLevels(levels);
    });
    recordingState_.dictalineCapturePulse.subscribe(this, [this](int) { capturePulsed(); });
    recordingState_.imageValidationHint.subscribe(this, [this](const auto&) { refresh(); });
    recordingState_.attachmentCount.subscribe(this, [this](int) { refresh(); });
    activity_.snapshot.subscribe(this, [this](const auto&) { refresh(); });
    connect(&loc_, &ObservableObject::changed, this, &WaveWidgetView::refresh);

    activityBars_->setLevels(recordingState_.levels.get());
    classicBars_->setLevels(recordingState_.levels.get());
    refresh();
}

bool WaveWidgetView::showsCaptureFeedback() const {
    switch (mode_) {
    case RecordingMode::transcript:
        return enhancedVoiceInputEnabled();
    case RecordingMode::qa:
        return qaCaptureBadgeEnabled();
    case RecordingMode::prompt:
        return false;
    }
    return false;
}

int WaveWidgetView::captureCount() const { return showsCaptureFeedback() ? recordingState_.attachmentCount.get() : 0; }

QColor WaveWidgetView::modeColor() const {
    switch (mode_) {
    case RecordingMode::transcript:
        return mix(WidgetColor::accent, 1);
    case RecordingMode::qa:
        return mix(WidgetColor::amber, 1);
    case RecordingMode::prompt:
        return mix(WidgetColor::violet, 1);
    }
    return mix(WidgetColor::accent, 1);
}

QString WaveWidgetView::countdownText(int seconds) {
    return QStringLiteral("\u22120:%1").arg(std::max(0, seconds), 2, 10, QLatin1Char('0'));
}

WaveBarsView* WaveWidgetView::bars() const { return layout_ == Layout::activity ? activityBars_ : classicBars_; }
CaptureBadge* WaveWidgetView::badge() const { return layout_ == Layout::activity ? activityBadge_ : classicBadge_; }
LineText* WaveWidgetView::validationHint() const { return layout_ == Layout::activity ? activityHint_ : classicHint_; }
LineText* WaveWidgetView::escapeHint() const { return layout_ == Layout::activity ? activityEscape_ : classicEscape_; }
QWidget* WaveWidgetView::pill() const { return layout_ == Layout::activity ? activityPill_ : classicPill_; }

void WaveWidgetView::pulseCaptureHighlight() {
    pulseFor(this, isCaptureHighlighted_, highlightSeconds, [this] { refresh(); });
}

void WaveWidgetView::capturePulsed() {
    if (usesActivityLayout(mode_) || showsCaptureFeedback()) pulseCaptureHighlight();
}

void WaveWidgetView::refresh() {
    layout_ = showChosenLayout(mode_, activityPill_, classicPill_) ? Layout::activity : Layout::classic;
    if (layout_ == Layout::activity)
        refreshActivity();
    else
        refreshClassic();
}

void WaveWidgetView::refreshActivity() {
    const WidgetActivitySnapshot& s = activity_.snapshot.get();
    const bool hinted = s.validationHint.has_value();
    fadeVisible(activityHint_, hinted, AnimationCurve::easeInOut(0.2));
    if (hinted) {
        activityHint_->setText(*s.validationHint);
        activityHint_->setToolTip(*s.validationHint);
    }
    activityBars_->setVisible(!hinted);
    const bool counting = !hinted && s.remainingRecordingSeconds.has_value();
    fadeVisible(countdown_, counting, AnimationCurve::easeInOut(0.2));
    if (counting) {
        countdown_->setText(countdownText(*s.remainingRecordingSeconds));
        countdown_->setAccessibleName(QString::number(*s.remainingRecordingSeconds) +
                                      QStringLiteral(" seconds remaining"));
    }
    const bool badged = !hinted && !counting && s.attachmentCount >= 1;
    fadeVisible(activityBadge_, badged, AnimationCurve::spring(0.24, 0.68));
    // The row is centred, unless the hint takes the width.
    QHBoxLayout* row = activityPill_->row();
    row->setStretch(0, hinted ? 0 : 1);
    row->setStretch(row->count() - 1, hinted ? 0 : 1);
    activityBadge_->setCount(s.attachmentCount);
    activityBadge_->setHighlighted(isCaptureHighlighted_, AnimationCurve::none());
    activityEscape_->setText(loc_.t(QStringLiteral("widget.escClose")));
}

void WaveWidgetView::refreshClassic() {
    const bool feedback = showsCaptureFeedback();
    const bool badged = feedback && recordingState_.attachmentCount.get() > 0;
    classicBadge_->setVisible(badged);
    classicBadge_->setCount(captureCount());
    classicBadge_->setHighlighted(isCaptureHighlighted_, highlightSpring);
    const auto& hint = recordingState_.imageValidationHint.get();
    fadeVisible(classicHint_, feedback && hint.has_value(), AnimationCurve::easeInOut(0.3));
    if (hint) classicHint_->setText(*hint);
    classicEscape_->setText(loc_.t(QStringLiteral("widget.escClose")));
    classicPill_->adjustSize();
}

} // namespace ostrel
