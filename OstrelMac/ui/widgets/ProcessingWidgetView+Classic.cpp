// The classic layout: Quick Answer and prompt turns, and dictation with the progress setting off.

#include "foundation/Loc.h"
#include "foundation/UserDefaultsFlag.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/ProcessingWidgetView.h"
#include "ui/widgets/WidgetStyle.h"

#include <QPainter>
#include <numbers>

namespace ostrel {

namespace {

QColor color(unsigned hex, double opacity = 1) { return WidgetColor::rgb(hex, opacity); }

const AnimationCurve highlightSpring = AnimationCurve::spring(0.24, 0.72);

class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedSize(1, 14); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), color(WidgetColor::track, 0.9)); }
};

} // namespace

SpinnerView::SpinnerView(QWidget* parent) : QWidget(parent), ticker_(this, [this] { update(); }) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(12, 12);
}

void SpinnerView::setAnimating(bool animating) {
    if (animating == animating_) return;
    animating_ = animating;
    start_ = Clock::shared().uptime();
    if (animating_)
        ticker_.start();
    else
        ticker_.stop();
    update();
}

double SpinnerView::angle() const { return animating_ ? 360.0 * repeatingFraction(start_, 0.8, false) : 0.0; }

void SpinnerView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(angle());
    QPen pen(color(WidgetColor::accent), 2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // From the trailing point clockwise over three quarters of the circle.
    p.drawArc(QRectF(-5, -5, 10, 10), 0, -270 * 16);
}

void ProcessingWidgetView::buildClassicLayout() {
    classicPill_ = new PillView(WidgetColor::regularMaterial(), QMargins(14, 6, 14, 6), 6, this);
    classicPill_->setObjectName(QStringLiteral("classicPill"));
    spinner_ = new SpinnerView(classicPill_);
    classicTitle_ = new LineText(widgetFont(11, QFont::DemiBold), color(WidgetColor::text), classicPill_);
    divider_ = new Divider(classicPill_);

    targetChip_ = new HighlightChip(4, 6, 3, classicPill_);
    targetChip_->setObjectName(QStringLiteral("targetChip"));
    targetChip_->setLookFor([](double e) {
        return ChipView::Look{color(WidgetColor::chip, 0.82 + 0.13 * e), color(WidgetColor::track, 0.70 + 0.20 * e), 1,
                              1.0 + 0.03 * e};
    });
    feedbackChip_ = new HighlightChip(5, 6, 3, classicPill_);
    feedbackChip_->setObjectName(QStringLiteral("deliveryFeedbackChip"));
    feedbackChip_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    classicEscape_ = new LineText(widgetFont(9, QFont::Medium), color(WidgetColor::hint), classicPill_);
    classicEscape_->setText(escapeText);

    QHBoxLayout* row = classicPill_->row();
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    row->addWidget(classicTitle_, 0, Qt::AlignVCenter);
    row->addWidget(divider_, 0, Qt::AlignVCenter);
    row->addWidget(feedbackChip_, 0, Qt::AlignVCenter);
    row->addWidget(targetChip_, 0, Qt::AlignVCenter);
    row->addSpacerItem(new QSpacerItem(4, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(classicEscape_, 0, Qt::AlignVCenter);
}

QString ProcessingWidgetView::classicTitle() const {
    switch (mode_) {
    case RecordingMode::prompt:
        return loc_.t(QStringLiteral("widget.buildingPrompt"));
    case RecordingMode::qa:
        return loc_.t(QStringLiteral("widget.thinking"));
    case RecordingMode::transcript:
        return loc_.t(recordingState_.transcriptTargetDrifted.get() ? QStringLiteral("widget.focusMoved")
                                                                    : QStringLiteral("widget.dictalineProcessing"));
    }
    return {};
}

bool ProcessingWidgetView::showsDeliveryDetail() const {
    if (mode_ != RecordingMode::transcript || !enhancedVoiceInputEnabled()) return false;
    return recordingState_.transcriptDeliveryFeedback->has_value() ||
           (!recordingState_.transcriptTargetDrifted.get() && recordingState_.transcriptReleaseTargetName->has_value());
}

void ProcessingWidgetView::refreshClassic() {
    classicTitle_->setText(classicTitle());
    const bool detail = showsDeliveryDetail();
    const auto& feedback = recordingState_.transcriptDeliveryFeedback.get();
    const bool showsFeedback = detail && feedback.has_value();
    const bool showsTarget = detail && !feedback && !recordingState_.transcriptTargetDrifted.get() &&
                             recordingState_.transcriptReleaseTargetName->has_value();
    fadeVisible(divider_, detail, AnimationCurve::easeInOut(0.2));
    feedbackChip_->setVisible(showsFeedback);
    targetChip_->setVisible(showsTarget);

    if (showsFeedback) {
        const QColor tone =
            color(feedback->style == WidgetDeliveryFeedback::Style::success ? WidgetColor::deliveryGreen
                                                                            : WidgetColor::deliveryAmber);
        const QString symbol = feedback->systemImage;
        feedbackChip_->setLeading(QSizeF(8, 8), [symbol, tone](QPainter& p, const QRectF& box) {
            SymbolTable::paint(p, symbol, 8, box, tone);
        });
        feedbackChip_->setText(feedback->label, widgetFont(10, QFont::DemiBold), tone);
        feedbackChip_->setLookFor([tone](double e) {
            QColor fill = tone, border = tone;
            fill.setAlphaF(float(0.09 + 0.09 * e));
            border.setAlphaF(float(0.16 + 0.06 * e));
            return ChipView::Look{fill, border, 1, 1.0 + 0.04 * e};
        });
    }
    feedbackChip_->setHighlighted(isDeliveryHighlighted_, highlightSpring);

    if (showsTarget) {
        const QIcon icon = recordingState_.transcriptReleaseTargetIcon.get();
        targetChip_->setLeading(QSizeF(14, 14), [icon](QPainter& p, const QRectF& box) { paintAppIcon(p, box, icon); });
        targetChip_->setText(recordingState_.transcriptReleaseTargetShortName->value_or(QString()),
                             widgetFont(10, QFont::DemiBold), color(WidgetColor::text));
    }
    targetChip_->setHighlighted(isTargetHighlighted_, highlightSpring);
}

} // namespace ostrel
