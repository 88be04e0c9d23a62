#include "ui/parts/ClockAnimation.h"

#include <QEasingCurve>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

namespace ostrel {

namespace {
double seconds(Clock::Duration d) { return std::chrono::duration<double>(d).count(); }
} // namespace

AnimationCurve AnimationCurve::spring(double response, double dampingFraction) {
    AnimationCurve c{Kind::spring, 0, response, std::clamp(dampingFraction, 0.05, 1.0)};
    // Settled once the envelope is below 0.1 % of the distance.
    const double omega = 2 * std::numbers::pi / response;
    c.duration = std::log(1000.0) / (c.damping * omega);
    return c;
}

double AnimationCurve::at(double t) const {
    if (kind == Kind::none || duration <= 0 || t >= duration) return 1;
    if (t <= 0) return 0;
    const double x = t / duration;
    switch (kind) {
    case Kind::none:
        return 1;
    case Kind::linear:
        return x;
    case Kind::easeOut:
        return QEasingCurve(QEasingCurve::OutQuad).valueForProgress(x);
    case Kind::easeInOut:
        return QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(x);
    case Kind::spring: {
        const double omega = 2 * std::numbers::pi / response;
        if (damping >= 1) return 1 - std::exp(-omega * t) * (1 + omega * t);
        const double damped = omega * std::sqrt(1 - damping * damping);
        return 1 - std::exp(-damping * omega * t) *
                       (std::cos(damped * t) + damping * omega / damped * std::sin(damped * t));
    }
    }
    return 1;
}

FrameTicker::FrameTicker(QObject* context, std::function<void()> onFrame)
    : context_(context), onFrame_(std::move(onFrame)) {}

FrameTicker::~FrameTicker() { timer_.cancel(); }

void FrameTicker::start() {
    if (running_) return;
    running_ = true;
    timer_ = Clock::shared().every(Clock::fromSeconds(interval), context_, [this] { onFrame_(); });
}

void FrameTicker::stop() {
    if (!running_) return;
    running_ = false;
    timer_.cancel();
    timer_ = {};
}

ClockAnimation::ClockAnimation(QObject* context, std::function<void()> onFrame, double initial)
    : from_(initial), to_(initial), onFrame_(std::move(onFrame)), ticker_(context, [this] { frame(); }) {}

void ClockAnimation::animateTo(double target, const AnimationCurve& curve) {
    if (curve.kind == AnimationCurve::Kind::none || curve.duration <= 0) {
        jumpTo(target);
        return;
    }
    from_ = value();
    to_ = target;
    curve_ = curve;
    start_ = Clock::shared().uptime();
    ticker_.start();
}

void ClockAnimation::jumpTo(double value) {
    from_ = to_ = value;
    curve_ = AnimationCurve::none();
    ticker_.stop();
}

double ClockAnimation::elapsed() const { return seconds(Clock::shared().uptime() - start_); }

bool ClockAnimation::isRunning() const { return ticker_.isRunning() && elapsed() < curve_.duration; }

double ClockAnimation::value() const {
    if (curve_.kind == AnimationCurve::Kind::none) return to_;
    return from_ + (to_ - from_) * curve_.at(elapsed());
}

void ClockAnimation::frame() {
    if (elapsed() >= curve_.duration) {
        from_ = to_;
        curve_ = AnimationCurve::none();
        ticker_.stop();
    }
    if (onFrame_) onFrame_();
}

void pulseFor(QObject* context, bool& flag, double seconds, const std::function<void()>& changed) {
    flag = true;
    Clock::shared().after(Clock::fromSeconds(seconds), context, [&flag, changed] {
        flag = false;
        if (changed) changed();
    });
    if (changed) changed();
}

double repeatingFraction(Clock::Duration start, double period, bool autoreverses) {
    if (period <= 0) return 0;
    const double t = std::max(0.0, seconds(Clock::shared().uptime() - start));
    if (!autoreverses) return std::fmod(t, period) / period;
    const double cycle = std::fmod(t, 2 * period) / period; // 0...2
    return cycle <= 1 ? cycle : 2 - cycle;
}

} // namespace ostrel
