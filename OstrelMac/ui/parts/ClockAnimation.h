#pragma once
// Animations on the injected clock, so tests step them with the manual clock. A value eases to
// each new target over a curve; a view reads value() when it paints and repaints on each frame.
// A repeating phase runs from a start time until stopped (spinners, breathing, glints).

#include "runtime/Clock.h"

#include <QObject>
#include <functional>

namespace ostrel {

struct AnimationCurve {
    enum class Kind { none, linear, easeOut, easeInOut, spring };
    Kind kind = Kind::none;
    double duration = 0; // seconds; a spring's is its settling time
    double response = 0; // spring only
    double damping = 1;  // spring only

    static AnimationCurve none() { return {}; }
    static AnimationCurve linear(double seconds) { return {Kind::linear, seconds}; }
    static AnimationCurve easeOut(double seconds) { return {Kind::easeOut, seconds}; }
    static AnimationCurve easeInOut(double seconds) { return {Kind::easeInOut, seconds}; }
    static AnimationCurve spring(double response, double dampingFraction);

    // The eased fraction at `t` seconds from the start (1 from the end on; a spring overshoots).
    double at(double t) const;
};

// The frames of one view: calls `onFrame` about 60 times a second while running.
class FrameTicker {
public:
    FrameTicker(QObject* context, std::function<void()> onFrame);
    ~FrameTicker();
    FrameTicker(const FrameTicker&) = delete;
    FrameTicker& operator=(const FrameTicker&) = delete;

    void start();
    void stop();
    bool isRunning() const { return running_; }

    static constexpr double interval = 1.0 / 60;

private:
    QObject* context_;
    std::function<void()> onFrame_;
    TimerHandle timer_;
    bool running_ = false;
};

class ClockAnimation {
public:
    // `onFrame` runs on every frame while the value moves (usually the view's update()).
    ClockAnimation(QObject* context, std::function<void()> onFrame, double initial = 0);

    // Moves to `target` along the curve from the value shown now; a `none` curve jumps.
    void animateTo(double target, const AnimationCurve& curve);
    void jumpTo(double value);

    double value() const;
    double target() const { return to_; }
    bool isRunning() const;

private:
    void frame();
    double elapsed() const;

    double from_;
    double to_;
    AnimationCurve curve_;
    Clock::Duration start_{};
    std::function<void()> onFrame_;
    FrameTicker ticker_;
};

// A view-local highlight: sets `flag` now and clears it `seconds` later on the clock (a later
// pulse does not move that reset), calling `changed` after each. Nothing runs once `context` died.
void pulseFor(QObject* context, bool& flag, double seconds, const std::function<void()>& changed);

// Seconds on the clock since `start`, as a fraction of a period: 0...1 going up; with
// `autoreverses`, up then down again over two periods.
double repeatingFraction(Clock::Duration start, double period, bool autoreverses);

} // namespace ostrel
