#pragma once
// Helpers of the surface delivery tests: virtual time that moves while a delivery runs, a
// simulated application with one window and a text field, and scripted stand-ins for the
// executors a delivery calls.

#include "delivery/AXSurfaceInputResolver.h"
#include "delivery/AXSystemSurfaceWindowActivator.h"
#include "delivery/SurfaceDeliveryModel.h"
#include "delivery/SurfaceFocusActing.h"
#include "delivery/SurfaceFocusClickEnvironment.h"
#include "delivery/SurfaceFocusLadder.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "support/runtime/AsyncTestSupport.h"

#include <QStringList>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>

namespace ostrel::test {

inline SimDesktop& sim() { return *ServiceRegistry::instance().get<SimDesktop>(); }
inline ManualClock& manualClock() { return dynamic_cast<ManualClock&>(*ServiceRegistry::instance().get<Clock>()); }

// Runs the task to its end, moving virtual time 5 ms at a time; work that comes back from
// other threads gets a moment of real time between steps.
template <class F, class T = typename std::invoke_result_t<F&>::value_type>
T drive(F start, std::chrono::milliseconds virtualLimit = std::chrono::seconds(30)) {
    auto run = startTask(std::move(start));
    auto elapsed = std::chrono::milliseconds(0);
    while (!run->finished && elapsed < virtualLimit) {
        waitUntil([&] { return run->finished; }, std::chrono::milliseconds(2));
        if (run->finished) break;
        manualClock().advance(std::chrono::milliseconds(5));
        elapsed += std::chrono::milliseconds(5);
    }
    if (!run->finished) throw std::runtime_error("drive: the task never finished");
    run->rethrow();
    return std::move(*run->value);
}

// One application with one window and a text field in it.
struct SimSurface {
    qint64 pid = 0;
    quint32 window = 0;
    SimElementId field = 0;
    CGRect frame{100, 100, 600, 400};
    CGRect fieldFrame{150, 400, 300, 40};

    static SimSurface make(const QString& bundle = QStringLiteral("com.example.notes"),
                           const QString& name = QStringLiteral("Notes")) {
        SimSurface s;
        s.pid = sim().launch(bundle, name, false);
        s.window = sim().addWindow(s.pid, s.frame, name);
        s.field = sim().addTextField(sim().windowElement(s.window), s.fieldFrame);
        return s;
    }
    AXSurfaceInputTarget target() const { return {qint32(pid), bundleOf(pid), window, frame, CGPoint{300, 420}}; }
    static QString bundleOf(qint64 pid) {
        for (const auto& app : sim().applications())
            if (app.processIdentifier == pid) return app.bundleIdentifier.toLower();
        return {};
    }
};

inline AXSurfaceInputTarget makeTarget(qint32 pid = 1000, const QString& bundle = QStringLiteral("com.example.notes"),
                                       quint32 window = 100, CGRect frame = {100, 100, 600, 400},
                                       CGPoint anchor = {300, 420}) {
    return {pid, bundle, window, frame, anchor};
}

inline AXSurfaceInputFocusFailure focusFailure(AXSurfaceInputFocusFailure::Kind kind) { return {kind, std::nullopt}; }

inline AXSurfaceInputResolution
resolutionFor(const AXSurfaceInputTarget& target, CGRect candidateFrame = {150, 400, 300, 40},
              AXSurfaceInputCapabilityProfile profile = AXSurfaceInputCapabilityProfile::completeWindowGraph) {
    AXSurfaceInputResolution r;
    r.target = target;
    r.candidate.nodeID = 7;
    r.candidate.role = QStringLiteral("AXTextField");
    r.candidate.frame = candidateFrame;
    r.capabilityProfile = profile;
    r.diagnostics.visitedCount = 12;
    return r;
}

inline AXSurfaceInputAbstention abstentionFor(const AXSurfaceInputTarget& target,
                                              AXSurfaceInputAbstentionReason reason) {
    AXSurfaceInputAbstention a;
    a.target = target;
    a.reason = reason;
    a.diagnostics.outcome.abstained = reason;
    return a;
}

// Answers the outcomes in turn (the last one stays) and records when it was asked.
class ScriptedResolver final : public AXSurfaceInputResolving, public SurfaceSemanticFocusActing {
public:
    std::deque<AXSurfaceInputResolverOutcome> outcomes;
    std::vector<Clock::Duration> askedAt;
    Clock::Duration cost{}; // virtual time one resolve takes
    std::optional<AXSurfaceInputFocusFailure> writeFailure;
    SurfaceSemanticFocusActionAvailability declared = SurfaceSemanticFocusActionAvailability::notDeclared();
    SurfaceSemanticFocusActionResult performResult{}; // performed
    std::function<void()> duringResolve;
    std::function<void()> duringWrite;
    int writes = 0;
    QStringList performed;

    std::vector<AXSurfaceInputTarget> targets;
    std::function<AXSurfaceInputResolverOutcome(const AXSurfaceInputTarget&)> answer; // wins over `outcomes`

    QCoro::Task<AXSurfaceInputResolverOutcome> resolve(AXSurfaceInputTarget target, AXSurfaceInputCapabilityProfile,
                                                       ShouldCancel) override {
        askedAt.push_back(Clock::shared().uptime());
        targets.push_back(target);
        if (duringResolve) duringResolve();
        if (cost > Clock::Duration::zero()) {
            auto sleep = Clock::shared().sleep(cost);
            co_await sleep;
        }
        if (answer) co_return answer(target);
        AXSurfaceInputResolverOutcome out = outcomes.front();
        if (outcomes.size() > 1) outcomes.pop_front();
        co_return out;
    }
    QCoro::Task<AXSurfaceInputFocusResult> focus(AXSurfaceInputResolution, ShouldCancel) override {
        co_return AXSurfaceInputFocusResult{writeFailure};
    }
    QCoro::Task<AXSurfaceInputFocusResult> writeFocusAttribute(AXSurfaceInputResolution, ShouldCancel) override {
        ++writes;
        if (duringWrite) duringWrite();
        co_return AXSurfaceInputFocusResult{writeFailure};
    }
    QCoro::Task<SurfaceSemanticFocusActionAvailability> declaredFocusAction(AXSurfaceInputResolution) override {
        co_return declared;
    }
    QCoro::Task<SurfaceSemanticFocusActionResult> performFocusAction(SurfaceSemanticFocusAction action,
                                                                     AXSurfaceInputResolution) override {
        performed << rawValue(action);
        co_return performResult;
    }
};

// Answers a fixed result and counts its calls (with the time of each).
class ScriptedActivator final : public SurfaceWindowActivating {
public:
    SurfaceWindowActivationResult result = SurfaceWindowActivationResult::activated();
    Clock::Duration cost{};
    std::function<void()> during;
    std::vector<Clock::Duration> startedAt;

    QCoro::Task<SurfaceWindowActivationResult> activateAndRaiseExactWindow(AXSurfaceInputTarget,
                                                                           ShouldCancel) override {
        startedAt.push_back(Clock::shared().uptime());
        if (during) during();
        if (cost > Clock::Duration::zero()) {
            auto sleep = Clock::shared().sleep(cost);
            co_await sleep;
        }
        co_return result;
    }
};

// A click environment whose every answer is scripted; it records what the ladder asked.
class ScriptedClickEnvironment final : public SurfaceFocusClickEnvironment {
public:
    std::deque<SurfaceFocusDriftCheck> drifts{CGRect{100, 100, 600, 400}}; // the last one stays
    std::optional<CGPoint> pointer = CGPoint{10, 10};
    SurfaceFocusClickDispatch processClick = SurfaceFocusClickDispatch::posted;
    SurfaceFocusClickDispatch sharedClick = SurfaceFocusClickDispatch::posted;
    bool buttonHeld = false;
    bool warpWorks = true;
    std::deque<bool> takenOver{false};
    QStringList calls;

    SurfaceFocusDriftCheck checkDrift(const AXSurfaceInputTarget&, quint64) override {
        calls << QStringLiteral("drift");
        auto d = drifts.front();
        if (drifts.size() > 1) drifts.pop_front();
        return d;
    }
    std::optional<CGPoint> pointerLocation() override { return pointer; }
    SurfaceFocusClickDispatch postProcessTargetedClick(qint32, CGPoint) override {
        calls << QStringLiteral("process click");
        return processClick;
    }
    SurfaceFocusClickDispatch postSharedPointerClick(CGPoint) override {
        calls << QStringLiteral("shared click");
        return sharedClick;
    }
    bool isLeftButtonHeld() override { return buttonHeld; }
    bool warpPointer(CGPoint p) override {
        calls << QStringLiteral("warp %1,%2").arg(p.x).arg(p.y);
        if (warpWorks) pointer = p;
        return warpWorks;
    }
    SurfaceFocusLadderDisplays ladderDisplays(CGPoint) override { return {1, 1}; }
    QCoro::Task<bool> pointerWasTakenOver(CGPoint) override {
        const bool t = takenOver.front();
        if (takenOver.size() > 1) takenOver.pop_front();
        co_return t;
    }
};

} // namespace ostrel::test
