#pragma once
// The short outline flashed around the input a gaze-directed turn focused, so the user sees where
// the text will go: a frameless tool window above every other that takes neither focus nor clicks
// (they reach the window beneath), fades in over 0.1 s and goes after its duration. One outline at
// a time; GUI thread.

#include "runtime/Clock.h"
#include "runtime/Geometry.h"

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <memory>

namespace ostrel {

class ClockAnimation;

class SelectedTargetFeedbackView : public QWidget {
    Q_OBJECT
public:
    static inline const QColor accent = QColor::fromRgbF(0.22f, 0.34f, 0.98f, 1.0f);
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class SelectedTargetFeedbackController {
public:
    static constexpr double outset = 7;

    static SelectedTargetFeedbackController& shared();
    SelectedTargetFeedbackController();
    ~SelectedTargetFeedbackController();

    // `frame` in global screen points, origin at the top left of the primary display (as element
    // frames are reported); an unusable rectangle shows nothing.
    void show(const CGRect& frame, double durationSeconds);
    void dismiss();

    QWidget* panel() const { return panel_; }

private:
    QPointer<QWidget> panel_;
    std::unique_ptr<ClockAnimation> fade_;
    TimerHandle dismissal_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace ostrel
