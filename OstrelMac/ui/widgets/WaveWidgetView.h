#pragma once
// The recording widget: the pill on screen while a recording hotkey is held. It shows the live
// microphone level as 13 bars, how many materials the turn captured, a refused-image hint, the
// countdown near a dictation's length limit, and that Escape cancels. Dictation turns with the
// progress setting on get the activity layout (a 28 pt pill as wide as its panel, fed by the
// progress model); every other turn the classic layout, tinted by the mode.

#include "foundation/RecordingMode.h"
#include "ui/parts/ClockAnimation.h"
#include "ui/widgets/WidgetParts.h"

#include <QList>
#include <QWidget>

namespace ostrel {

class Loc;
class WidgetActivityModel;
class WidgetRecordingModel;

// The row of level bars: each bar minBarHeight + level x (maxBarHeight - minBarHeight) high,
// 2.5 pt wide, 2 pt apart, easing to a new level over 0.08 s.
class WaveBarsView : public QWidget {
    Q_OBJECT
public:
    static constexpr double barWidth = 2.5;
    static constexpr double barSpacing = 2;
    static constexpr double heightAnimation = 0.08;

    WaveBarsView(const QColor& color, int barCount = 13, double maxBarHeight = 16, double minBarHeight = 2,
                 QWidget* parent = nullptr);

    void setLevels(const QList<float>& levels);
    void setColor(const QColor& color);
    QColor color() const { return color_; }
    // The height a level stands at once its animation is over; a missing level stands at 0.
    double targetHeight(int bar) const;
    // The height drawn now.
    double barHeight(int bar) const;
    double naturalWidth() const { return barCount_ * barWidth + (barCount_ - 1) * barSpacing; }

    QSize sizeHint() const override;
    // Draws the bars as they stand now; the view's own paint does the same.
    void paintBars(QPainter& painter) const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor color_;
    int barCount_;
    double maxBarHeight_;
    double minBarHeight_;
    QList<double> from_;
    QList<double> to_;
    Clock::Duration start_{};
    FrameTicker ticker_;
};

// The paperclip badge with a count; it swells by 8 % with a deeper tint while highlighted.
class CaptureBadge : public HighlightChip {
    Q_OBJECT
public:
    explicit CaptureBadge(QWidget* parent = nullptr);
    void setCount(int count);
    void setColor(const QColor& color);
    int count() const { return count_; }

private:
    void restyle();

    int count_ = 0;
    QColor color_;
};

class WaveWidgetView : public QWidget {
    Q_OBJECT
public:
    enum class Layout { activity, classic };
    static constexpr double highlightSeconds = 0.28;

    explicit WaveWidgetView(RecordingMode mode, QWidget* parent = nullptr);
    WaveWidgetView(RecordingMode mode, WidgetRecordingModel& recordingState, WidgetActivityModel& activity, Loc& loc,
                   QWidget* parent = nullptr);

    RecordingMode mode() const { return mode_; }
    // The layout chosen at the last redraw.
    Layout layout() const { return layout_; }
    bool isCaptureHighlighted() const { return isCaptureHighlighted_; }
    void pulseCaptureHighlight();

    // The classic layout's derived values.
    bool showsCaptureFeedback() const;
    int captureCount() const;
    QColor modeColor() const;
    // "−0:07" (with U+2212).
    static QString countdownText(int seconds);

    // The visible pieces, for whoever inspects the widget.
    WaveBarsView* bars() const;
    CaptureBadge* badge() const;
    LineText* countdown() const { return countdown_; }
    LineText* validationHint() const;
    LineText* escapeHint() const;
    QWidget* pill() const;

private:
    void refresh();
    void refreshActivity();
    void refreshClassic();
    void capturePulsed();

    const RecordingMode mode_;
    WidgetRecordingModel& recordingState_;
    WidgetActivityModel& activity_;
    Loc& loc_;
    Layout layout_ = Layout::classic;
    bool isCaptureHighlighted_ = false;

    PillView* activityPill_ = nullptr;
    LineText* activityHint_ = nullptr;
    WaveBarsView* activityBars_ = nullptr;
    LineText* countdown_ = nullptr;
    CaptureBadge* activityBadge_ = nullptr;
    LineText* activityEscape_ = nullptr;

    PillView* classicPill_ = nullptr;
    QWidget* dot_ = nullptr;
    WaveBarsView* classicBars_ = nullptr;
    CaptureBadge* classicBadge_ = nullptr;
    LineText* classicHint_ = nullptr;
    LineText* classicEscape_ = nullptr;
};

} // namespace ostrel
