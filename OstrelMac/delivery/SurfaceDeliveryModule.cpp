#include "delivery/SurfaceDeliveryModule.h"

#include "delivery/AXSurfaceInputResolver.h"
#include "delivery/AXSystemSurfaceWindowActivator.h"
#include "delivery/SurfaceDeliveryPolicy.h"
#include "delivery/SurfaceFocusLadder.h"
#include "runtime/Clock.h"

namespace ostrel {

SurfaceDeliveryModule::SurfaceDeliveryModule(std::shared_ptr<SurfaceTargetLocker> locker, RuntimeForTurn runtimeForTurn,
                                             std::shared_ptr<SurfaceLockGenerationClock> generationClock)
    : locker_(std::move(locker)), runtimeForTurn_(std::move(runtimeForTurn)),
      generationClock_(std::move(generationClock)) {}

std::shared_ptr<SurfaceDeliveryModule> SurfaceDeliveryModule::make(std::shared_ptr<SurfaceTargetLocker> locker) {
    auto resolver = std::make_shared<AXSurfaceInputResolver>();
    return make(std::move(locker), resolver, resolver);
}

std::shared_ptr<SurfaceDeliveryModule>
SurfaceDeliveryModule::make(std::shared_ptr<SurfaceTargetLocker> locker,
                            std::shared_ptr<AXSurfaceInputResolving> resolver,
                            std::shared_ptr<SurfaceSemanticFocusActing> semanticActor) {
    AXSystemSurfaceWindowActivator::Settings settings;
    settings.maximumWindowCount = 64;
    settings.messagingTimeout = 0.8;
    settings.activationSettle = std::chrono::milliseconds(180);
    settings.raiseSettle = std::chrono::milliseconds(180);
    settings.maximumFocusConvergenceAttempts = 2;
    settings.continuesAfterAppKitActivationRefusal = true;
    auto activator = std::make_shared<AXSystemSurfaceWindowActivator>(settings);

    auto clock = std::make_shared<SurfaceLockGenerationClock>();
    auto dependencies = std::make_shared<const WindowServerSurfaceFocusClickEnvironment::Dependencies>(
        WindowServerSurfaceFocusClickEnvironment::Dependencies{std::make_shared<CGWindowListSurfaceWindowEnumerator>(),
                                                               clock});
    auto environment = std::make_shared<WindowServerSurfaceFocusClickEnvironment>(dependencies);
    auto ladder = std::make_shared<SurfaceFocusLadder>(resolver, std::move(semanticActor), environment);
    auto runtime = std::make_shared<const SurfaceDeliveryRuntime>(
        SurfaceDeliveryPolicy{SurfaceDeliveryCapabilityCatalog::standard()}, activator, resolver,
        SurfaceResolverRetrySchedule::standard(), ladder);
    return std::make_shared<SurfaceDeliveryModule>(
        std::move(locker), [runtime] { return runtime; }, clock);
}

FocusSnapshot SurfaceDeliveryModule::pendingSnapshot(const LockedSurface& surface) {
    FocusSnapshot snapshot;
    snapshot.capturedAt = Clock::shared().now();
    snapshot.targetAppPID = surface.target.pid;
    snapshot.targetAppBundleID = surface.target.bundleIdentifier;
    snapshot.targetAppName = surface.appName;
    snapshot.canInject = false;
    snapshot.detectionHit = QStringLiteral("gaze-delivery:pending;window=") + QString::number(surface.target.windowID);
    return snapshot;
}

SurfaceDeliveryLockResult SurfaceDeliveryModule::lock(const SurfaceAnchor& anchor, const GazeTurnToken& turnToken,
                                                      bool isDeliveryEnabled) {
    SurfaceLockResult locked = locker_->lock(anchor, turnToken.id());
    if (const auto* rejection = std::get_if<SurfaceLockRejection>(&locked)) return *rejection;
    const LockedSurface& surface = std::get<LockedSurface>(locked);
    generationClock_->record(surface.generation);
    return PendingSurfaceDelivery{surface, pendingSnapshot(surface), isDeliveryEnabled};
}

QCoro::Task<SurfaceFocusOutcome> SurfaceDeliveryModule::deliver(PendingSurfaceDelivery pending,
                                                                std::shared_ptr<GazeTurnToken> turnToken) const {
    using Reason = SurfaceDeliveryFallbackReason;
    const SurfaceDeliveryTargetIdentity latched = SurfaceDeliveryTargetIdentity::of(pending.locked.target);
    if (!turnToken || turnToken->id() != pending.locked.turnID)
        co_return SurfaceDeliveryFallback{latched, Reason::of(Reason::Kind::pendingSnapshotMismatch), std::nullopt};

    AXSurfaceInputTarget target = pending.locked.target;
    const GazeTurnState state = turnToken->state();
    const bool cancelled = state == GazeTurnState::cancelled || state == GazeTurnState::committedCancelled;
    if (pending.isDeliveryEnabled && !cancelled) {
        const SurfaceRelockResult relocked = locker_->relock(pending.locked);
        if (const auto* rejection = std::get_if<SurfaceRelockRejection>(&relocked)) {
            const bool otherOwner = *rejection == SurfaceRelockRejection::processIdentityMismatch ||
                                    *rejection == SurfaceRelockRejection::bundleIdentifierMismatch;
            co_return SurfaceDeliveryFallback{
                latched,
                Reason::preparedTargetFailure(otherOwner ? PreparedTargetValidationFailure::processIdentityMismatch
                                                         : PreparedTargetValidationFailure::exactWindowMissing),
                std::nullopt};
        }
        target = std::get<LockedSurface>(relocked).target;
    }
    SurfaceDeliveryRequest request{pending.isDeliveryEnabled, turnToken, target, pending.pendingSnapshot,
                                   pending.locked.generation};
    const std::shared_ptr<const SurfaceDeliveryRuntime> runtime = runtimeForTurn_();
    auto focus = runtime->focusSurface(std::move(request));
    co_return co_await focus;
}

} // namespace ostrel
