#pragma once
// The processing widget: on screen from the release of a recording until its turn is over.
// Dictation turns with the progress setting on get the activity layout (a 28 pt pill naming the
// delivery target over a 2 pt progress bar, then the final state); every other turn the classic
// layout (a spinner, a status title, the Escape hint and, in dictation, a chip naming the target
// or how the delivery went).

#include "foundation/RecordingMode.h"
#include "ui/parts/ClockAnimation.h"
#include "ui/widgets/WidgetModels.h"
#include "ui/widgets/WidgetParts.h"

#include <QWidget>

namespace ostrel {

class Loc;

// The activity layout's progress bar.
class ProcessingProgressBar : public QWidget {
    Q_OBJECT
public:
    static constexpr double glintWidth = 28;

    explicit ProcessingProgressBar(QWidget* parent = nullptr);

    // The model's values; a change of progress eases over 0.22 s.
    void setState(double progress, bool delivered, bool isOverEstimate);
    // The breathing and the glint start from rest when turned on.
    void setPulsing(bool pulsing);
    void setGlinting(bool glinting);

    // The filled width as it stands now: max(0, width x progress), 0 for an undefined product.
    double fillWidth() const;
    double fillOpacity() const;
    QColor fillColor() const;
    // The glint's left edge; none while the service is within its estimate.
    std::optional<double> glintOffset() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double progress_ = 0;
    bool delivered_ = false;
    bool isOverEstimate_ = false;
    bool pulsing_ = false;
    bool glinting_ = false;
    Clock::Duration pulseStart_{};
    Clock::Duration glintStart_{};
    ClockAnimation shownProgress_;
    FrameTicker ticker_;
};

// The classic layout's spinner: three quarters of a ring turning once every 0.8 s.
class SpinnerView : public QWidget {
    Q_OBJECT
public:
    explicit SpinnerView(QWidget* parent = nullptr);
    void setAnimating(bool animating);
    double angle() const; // degrees

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool animating_ = false;
    Clock::Duration start_{};
    FrameTicker ticker_;
};

class ProcessingWidgetView : public QWidget {
    Q_OBJECT
public:
    enum class Layout { activity, classic };
    static constexpr double highlightSeconds = 0.35;
    static inline const QString escapeText = QStringLiteral("Esc \u00D7");

    explicit ProcessingWidgetView(RecordingMode mode, QWidget* parent = nullptr);
    ProcessingWidgetView(RecordingMode mode, WidgetRecordingModel& recordingState, WidgetActivityModel& activity,
                         Loc& loc, QWidget* parent = nullptr);

    RecordingMode mode() const { return mode_; }
    Layout layout() const { return layout_; }

    bool isAnimating() const { return isAnimating_; }
    bool isOverEstimatePulsing() const { return isOverEstimatePulsing_; }
    bool isOverEstimateGlinting() const { return isOverEstimateGlinting_; }
    bool isTargetHighlighted() const { return isTargetHighlighted_; }
    bool isDeliveryHighlighted() const { return isDeliveryHighlighted_; }

    void pulseTargetHighlight();
    void pulseDeliveryHighlight();
    void restartOverEstimateAnimation();

    // Activity layout texts for the current snapshot.
    QString statusTitle() const;
    QString accessibilityText() const;
    // Classic layout.
    QString classicTitle() const;
    bool showsDeliveryDetail() const;

    // The visible pieces, for whoever inspects the widget.
    QWidget* pill() const;
    ProcessingProgressBar* progressBar() const { return progressBar_; }
    QWidget* processingHeader() const { return processingHeader_; }
    QWidget* statusHeader() const { return statusHeader_; }
    SymbolView* statusIcon() const { return statusIcon_; }
    LineText* statusTitleText() const { return statusTitle_; }
    LineText* targetName() const { return targetName_; }
    QWidget* targetIcon() const { return targetIcon_; }
    SpinnerView* spinner() const { return spinner_; }
    LineText* classicTitleText() const { return classicTitle_; }
    QWidget* divider() const { return divider_; }
    HighlightChip* targetChip() const { return targetChip_; }
    HighlightChip* deliveryFeedbackChip() const { return feedbackChip_; }
    LineText* classicEscape() const { return classicEscape_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildActivityLayout();
    void buildClassicLayout();
    void refresh();
    void refreshActivity();
    void refreshClassic();
    void pulse(bool& highlighted);

    const RecordingMode mode_;
    WidgetRecordingModel& recordingState_;
    WidgetActivityModel& activity_;
    Loc& loc_;
    Layout layout_ = Layout::classic;

    bool isAnimating_ = false;
    bool isOverEstimatePulsing_ = false;
    bool isOverEstimateGlinting_ = false;
    bool isTargetHighlighted_ = false;
    bool isDeliveryHighlighted_ = false;
    bool lastOverEstimate_ = false;

    // Activity layout.
    QWidget* activityPill_ = nullptr;
    QWidget* processingHeader_ = nullptr;
    QWidget* targetIcon_ = nullptr;
    LineText* targetName_ = nullptr;
    LineText* processingEscape_ = nullptr;
    QWidget* statusHeader_ = nullptr;
    SymbolView* statusIcon_ = nullptr;
    LineText* statusTitle_ = nullptr;
    ProcessingProgressBar* progressBar_ = nullptr;

    // Classic layout.
    PillView* classicPill_ = nullptr;
    SpinnerView* spinner_ = nullptr;
    LineText* classicTitle_ = nullptr;
    QWidget* divider_ = nullptr;
    HighlightChip* targetChip_ = nullptr;
    HighlightChip* feedbackChip_ = nullptr;
    LineText* classicEscape_ = nullptr;
};

} // namespace ostrel
