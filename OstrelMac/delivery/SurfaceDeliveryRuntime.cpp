#include "delivery/SurfaceDeliveryRuntime.h"

#include "runtime/Clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <variant>

namespace ostrel {

namespace {

using Reason = SurfaceDeliveryFallbackReason;

SurfaceDeliveryFallback fallback(const SurfaceDeliveryRequest& request, Reason reason,
                                 std::optional<SurfaceResolverTelemetry> telemetry = std::nullopt) {
    return {SurfaceDeliveryTargetIdentity::of(request.target), std::move(reason), std::move(telemetry)};
}

const AXSurfaceInputTarget& outcomeTarget(const AXSurfaceInputResolverOutcome& outcome) {
    if (const auto* r = std::get_if<AXSurfaceInputResolution>(&outcome)) return r->target;
    return std::get<AXSurfaceInputAbstention>(outcome).target;
}

const AXSurfaceInputDiagnostics& outcomeDiagnostics(const AXSurfaceInputResolverOutcome& outcome) {
    if (const auto* r = std::get_if<AXSurfaceInputResolution>(&outcome)) return r->diagnostics;
    return std::get<AXSurfaceInputAbstention>(outcome).diagnostics;
}

// Any change of the frame or anchor counts: the resolver worked on another window state.
bool sameTarget(const AXSurfaceInputTarget& a, const AXSurfaceInputTarget& b) {
    return a.pid == b.pid && a.bundleIdentifier == b.bundleIdentifier && a.windowID == b.windowID &&
           a.windowFrame.origin == b.windowFrame.origin && a.windowFrame.size == b.windowFrame.size &&
           a.anchorPoint == b.anchorPoint;
}

} // namespace

SurfaceDeliveryRuntime::SurfaceDeliveryRuntime(SurfaceDeliveryPolicy policy,
                                               std::shared_ptr<SurfaceWindowActivating> activator,
                                               std::shared_ptr<AXSurfaceInputResolving> resolver,
                                               SurfaceResolverRetrySchedule resolverRetrySchedule,
                                               std::shared_ptr<SurfaceFocusLadder> focusLadder,
                                               SurfaceDeliveryAsyncMutex& mutex)
    : policy_(std::move(policy)), releaseFocusWindowActivator_(std::move(activator)), resolver_(std::move(resolver)),
      resolverRetrySchedule_(std::move(resolverRetrySchedule)), focusLadder_(std::move(focusLadder)), mutex_(mutex) {}

bool SurfaceDeliveryRuntime::isRetryable(const AXSurfaceInputAbstentionReason& reason) {
    using K = AXSurfaceInputAbstentionReason::Kind;
    using F = AXSurfaceInputTreeReadFailure::Kind;
    switch (reason.kind) {
    case K::noCandidates:
    case K::noEligibleCandidates:
    case K::ambiguousNearestCandidates:
        return true;
    case K::readFailed: {
        if (!reason.readFailure) return false;
        const F f = reason.readFailure->kind();
        return f == F::incompleteTraversal || f == F::exactWindowMissing || f == F::timedOut;
    }
    default:
        return false;
    }
}

QCoro::Task<bool> SurfaceDeliveryRuntime::sleepUnlessCancelled(qint64 milliseconds, ShouldCancel shouldCancel) {
    Clock::Duration remaining = std::chrono::milliseconds(std::max<qint64>(0, milliseconds));
    const Clock::Duration slice = std::chrono::milliseconds(waitSliceMilliseconds);
    for (;;) {
        if (shouldCancel()) co_return false;
        if (remaining <= Clock::Duration::zero()) co_return true;
        const Clock::Duration step = std::min(remaining, slice);
        try {
            auto sleep = Clock::shared().sleep(step);
            co_await sleep;
        } catch (const std::exception&) {
            co_return false;
        }
        remaining -= step;
    }
}

QCoro::Task<SurfaceFocusOutcome> SurfaceDeliveryRuntime::focusSurface(SurfaceDeliveryRequest request) const {
    if (!request.isEnabled) co_return fallback(request, Reason::of(Reason::Kind::disabled));
    const SurfaceDeliveryRoute route = policy_.route(request.target);
    const auto kind = route.kind();
    if (kind != SurfaceDeliveryRoute::Kind::axRequired && kind != SurfaceDeliveryRoute::Kind::activationPaste)
        co_return fallback(request, Reason::policyRoute(route));
    if (route.target != SurfaceDeliveryTargetIdentity::of(request.target))
        co_return fallback(request, Reason::of(Reason::Kind::resolverTargetMismatch));
    if (request.pendingSnapshot.targetAppPID != request.target.pid ||
        normalizedSurfaceBundleIdentifier(request.pendingSnapshot.targetAppBundleID) != request.target.bundleIdentifier)
        co_return fallback(request, Reason::of(Reason::Kind::pendingSnapshotMismatch));
    std::shared_ptr<GazeTurnToken> token = request.turnToken;
    ShouldCancel shouldCancel = [token] { return !token || !token->isActive(); };
    if (shouldCancel()) co_return fallback(request, Reason::of(Reason::Kind::cancelled));

    auto lock = mutex_.lock();
    SurfaceDeliveryAsyncMutex::Guard guard = co_await std::move(lock);
    SurfaceFocusOutcome outcome;
    if (const auto* profile = route.as<AXSurfaceInputCapabilityProfile>()) {
        auto stage = focusStage(request, *profile, shouldCancel);
        outcome = co_await stage;
    } else {
        auto paste = activateForPaste(request, shouldCancel);
        outcome = co_await paste;
    }
    guard.unlock();
    co_return outcome;
}

QCoro::Task<SurfaceFocusOutcome> SurfaceDeliveryRuntime::activateForPaste(SurfaceDeliveryRequest request,
                                                                          ShouldCancel shouldCancel) const {
    auto activation = releaseFocusWindowActivator_->activateAndRaiseExactWindow(request.target, shouldCancel);
    const SurfaceWindowActivationResult activated = co_await activation;
    if (!request.turnToken || !request.turnToken->isActive())
        co_return fallback(request, Reason::of(Reason::Kind::cancelled));
    if (activated.failed) co_return fallback(request, Reason::activationFailure(*activated.failed));
    co_return SurfaceFocusReceipt{SurfaceDeliveryTargetIdentity::of(request.target), std::nullopt};
}

QCoro::Task<SurfaceFocusOutcome> SurfaceDeliveryRuntime::focusStage(SurfaceDeliveryRequest request,
                                                                    AXSurfaceInputCapabilityProfile profile,
                                                                    ShouldCancel shouldCancel) const {
    auto activation = releaseFocusWindowActivator_->activateAndRaiseExactWindow(request.target, shouldCancel);
    const SurfaceWindowActivationResult activated = co_await activation;
    if (shouldCancel()) co_return fallback(request, Reason::of(Reason::Kind::cancelled));
    if (activated.failed) co_return fallback(request, Reason::activationFailure(*activated.failed));

    const std::vector<qint64>& delays = resolverRetrySchedule_.cumulativeDelaysMilliseconds();
    SurfaceResolverTelemetry telemetry;
    auto failWith = [&](Reason reason) -> SurfaceFocusOutcome {
        return fallback(request, std::move(reason), telemetry);
    };
    std::size_t i = 0;
    qint64 current = delays[0];
    qint64 wait = std::max<qint64>(0, delays[0]);
    for (;;) {
        auto sleep = sleepUnlessCancelled(wait, shouldCancel);
        if (!co_await sleep || shouldCancel()) co_return failWith(Reason::of(Reason::Kind::cancelled));

        telemetry.attemptedDelaysMilliseconds.push_back(current);
        const double t0 = Clock::shared().uptimeSeconds();
        auto resolve = resolver_->resolve(request.target, profile, shouldCancel);
        const AXSurfaceInputResolverOutcome outcome = co_await resolve;
        const double spent = std::trunc((Clock::shared().uptimeSeconds() - t0) * 1000);
        telemetry.resolutionMilliseconds += std::max<qint64>(0, qint64(spent));
        telemetry.resolverDiagnostics = outcomeDiagnostics(outcome);
        telemetry.resolverAttemptDiagnostics.push_back(*telemetry.resolverDiagnostics);
        if (shouldCancel()) co_return failWith(Reason::of(Reason::Kind::cancelled));
        if (!sameTarget(outcomeTarget(outcome), request.target))
            co_return failWith(Reason::of(Reason::Kind::resolverTargetMismatch));

        if (const auto* abstention = std::get_if<AXSurfaceInputAbstention>(&outcome)) {
            if (i + 1 >= delays.size() || !isRetryable(abstention->reason))
                co_return failWith(Reason::resolverAbstention(abstention->reason));
            ++i;
            wait = std::max<qint64>(0, delays[i] - current); // from the end of the attempt that returned
            current = delays[i];
            continue;
        }

        const AXSurfaceInputResolution& resolution = std::get<AXSurfaceInputResolution>(outcome);
        if (resolution.capabilityProfile != profile)
            co_return failWith(Reason::of(Reason::Kind::resolverCapabilityMismatch));
        telemetry.treeReadyMilliseconds = current;
        auto climb = focusLadder_->climb(resolution, request.lockGeneration, shouldCancel);
        const SurfaceFocusLadderResult ladder = co_await climb;
        telemetry.focusAccepted = ladder.record.focusedByAttributeWrite();
        telemetry.focusLadder = ladder.record;
        // A turn cancelled meanwhile wins over a focus that was reached.
        if (shouldCancel()) co_return failWith(Reason::of(Reason::Kind::cancelled));
        switch (ladder.conclusion()) {
        case SurfaceFocusLadderConclusion::focused:
        case SurfaceFocusLadderConclusion::clickDispatched:
            co_return SurfaceFocusReceipt{SurfaceDeliveryTargetIdentity::of(request.target), telemetry};
        case SurfaceFocusLadderConclusion::yielded:
            co_return failWith(Reason::focusFailure(ladder.record.firstFailure().value_or(
                AXSurfaceInputFocusFailure{AXSurfaceInputFocusFailure::Kind::notFocusable, std::nullopt})));
        case SurfaceFocusLadderConclusion::failed:
            co_return failWith(Reason::focusFailure(ladder.failure));
        }
        co_return failWith(Reason::of(Reason::Kind::cancelled));
    }
}

} // namespace ostrel
