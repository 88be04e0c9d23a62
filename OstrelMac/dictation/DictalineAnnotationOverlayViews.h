#pragma once
// The views inside the annotation overlay's panels: the capsule of a decoration (accent stripe,
// two-digit badge, waveform), the delete button, the bottom waveform and the live waveform that
// follows the microphone while an annotation is active. A frozen annotation draws the levels
// recorded for it. Frames come from the layout in window space (y up) and are turned into each
// view's own coordinates here. GUI thread.

#include "dictation/DictalineAnnotationOverlayLayout.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>

class QPainter;

namespace ostrel {

class AudioLevelMonitor;
class WaveBarsView;

namespace DictalineAnnotationOverlayColors {
QColor accent();
QColor liveAccent();
QColor bottomAccent();
QColor capsuleFill();
QColor capsuleOutline();
QColor bottomFill();
QColor bottomOutline();
QColor deleteTint();
} // namespace DictalineAnnotationOverlayColors

// The levels brought to `count` values in 0…1: shrinking keeps each group's loudest, stretching
// interpolates.
QList<double> resampleAnnotationWaveformLevels(const QList<double>& levels, int count);
// The height of each bar drawn for the levels in a waveform of that width and height.
QList<double> annotationWaveformBarHeights(const QList<double>& levels, const QSizeF& size);
// "%02d": 7 is "07", 123 stays "123".
QString annotationOrdinalText(int ordinal);

// Drawing in a view's own coordinates (y down).
void drawAnnotationCapsule(QPainter& painter, const QRectF& bounds);
void drawAnnotationOrdinal(QPainter& painter, int ordinal, const QRectF& rect);
void drawAnnotationWaveformBars(QPainter& painter, const QList<double>& levels, const QColor& color,
                                const QRectF& rect);

// `frame` (window space) in the coordinates of a view filling `container` (window space).
QRectF annotationViewRect(const QRectF& frame, const QRectF& container);

// The microphone's 13 bars, centred in the view, following the monitor's levels.
class DictalineAnnotationLiveWaveformView : public QWidget {
    Q_OBJECT
public:
    explicit DictalineAnnotationLiveWaveformView(AudioLevelMonitor& levelMonitor, QWidget* parent = nullptr);
    WaveBarsView* bars() const { return bars_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    AudioLevelMonitor& levelMonitor_;
    WaveBarsView* bars_;
};

// What the decoration and fallback views share: the capsule drawn from one placement's frames.
class DictalineAnnotationCapsuleView : public QWidget {
    Q_OBJECT
public:
    DictalineAnnotationLiveWaveformView* liveWaveformHost() const { return liveWaveformHost_; }
    // The live host exists exactly while the placement is active.
    void syncLiveWaveformHost();
    void layoutLiveWaveformHost();

protected:
    explicit DictalineAnnotationCapsuleView(const QRectF& frame);
    struct Parts {
        int ordinal = 0;
        DictalineAnnotationDisplayState displayState = DictalineAnnotationDisplayState::active;
        QRectF decorationFrame;
        QRectF ordinalFrame;
        std::optional<QRectF> waveformFrame;
        QList<double> waveformLevels;
    };
    virtual Parts parts() const = 0;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<DictalineAnnotationLiveWaveformView> liveWaveformHost_;
};

class DictalineAnnotationDecorationView : public DictalineAnnotationCapsuleView {
    Q_OBJECT
public:
    DictalineAnnotationDecorationView(const QRectF& frame, DictalineAnnotationOverlayPlacement placement);
    DictalineAnnotationOverlayPlacement placement;

protected:
    Parts parts() const override;
};

class DictalineAnnotationFallbackView : public DictalineAnnotationCapsuleView {
    Q_OBJECT
public:
    DictalineAnnotationFallbackView(const QRectF& frame, DictalineAnnotationOverlayFallbackPlacement placement);
    DictalineAnnotationOverlayFallbackPlacement placement;

protected:
    Parts parts() const override;
};

class DictalineAnnotationBottomWaveformView : public QWidget {
    Q_OBJECT
public:
    DictalineAnnotationBottomWaveformView(const QRectF& frame, QList<double> levels);
    QList<double> levels;
    const QColor accent;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The round x button; it acts on the first click although this application is not active.
class DictalineAnnotationDeleteButton : public QPushButton {
    Q_OBJECT
public:
    explicit DictalineAnnotationDeleteButton(const QRectF& frame);
    std::function<void()> onPress;
    void press();

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace ostrel
