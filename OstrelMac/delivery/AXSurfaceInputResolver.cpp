#include "delivery/AXSurfaceInputResolver.h"

#include "runtime/Clock.h"
#include "runtime/Executor.h"

#include <cmath>

namespace ostrel {

namespace {

using Reason = AXSurfaceInputAbstentionReason;
using Failure = AXSurfaceInputTreeReadFailure;

double now() { return Clock::shared().uptimeSeconds(); }

// An abstention that learned nothing: every count 0, the reason repeated as its outcome.
AXSurfaceInputResolverOutcome emptyAbstention(Reason reason, const AXSurfaceInputTarget& target) {
    return AXSurfaceInputResolver::snapshotAbstention(std::move(reason), target, nullptr);
}

// Only a window still settling deserves another read: no candidates yet, or a read broken off
// midway that did not stop at its node limit.
bool isRetriable(const AXSurfaceInputResolverOutcome& outcome) {
    const auto* abstention = std::get_if<AXSurfaceInputAbstention>(&outcome);
    if (!abstention) return false;
    const Reason& reason = abstention->reason;
    if (reason.kind == Reason::Kind::noCandidates) return true;
    return reason.kind == Reason::Kind::readFailed && reason.readFailure &&
           reason.readFailure->kind() == Failure::Kind::incompleteTraversal && !abstention->diagnostics.wasCapped;
}

} // namespace

AXSurfaceInputResolver::AXSurfaceInputResolver(std::shared_ptr<AXSurfaceInputTreeReading> treeReader, QUuid ownerID)
    : treeReader_(treeReader ? std::move(treeReader) : std::make_shared<AXSystemSurfaceInputTreeReader>()),
      ownerID_(ownerID), operationQueue_(std::make_unique<SerialQueue>(queueLabel)) {}

AXSurfaceInputResolver::~AXSurfaceInputResolver() = default;

QCoro::Task<AXSurfaceInputResolverOutcome> AXSurfaceInputResolver::resolve(AXSurfaceInputTarget target,
                                                                           AXSurfaceInputCapabilityProfile profile,
                                                                           ShouldCancel shouldCancel) {
    auto job = operationQueue_->run(
        [this, target, profile, shouldCancel] { return resolveWithSettleSchedule(target, profile, shouldCancel); });
    auto result = co_await std::move(job);
    co_return result;
}

bool AXSurfaceInputResolver::waitSliced(double interval, const ShouldCancel& shouldCancel) {
    double waited = 0;
    while (interval - waited > 1e-9) {
        const double slice = std::min(settleSlice, interval - waited);
        Clock::shared().blockFor(Clock::fromSeconds(slice));
        waited += slice;
        if (shouldCancel && shouldCancel()) return false;
    }
    return true;
}

AXSurfaceInputResolverOutcome
AXSurfaceInputResolver::resolveWithSettleSchedule(const AXSurfaceInputTarget& target,
                                                  AXSurfaceInputCapabilityProfile profile,
                                                  const ShouldCancel& shouldCancel) const {
    const auto stop = [&] { return shouldCancel && shouldCancel(); };
    const double deadline = now() + readLimits_.scanTimeout;
    AXSurfaceInputResolverOutcome outcome = resolveAttempt(target, profile, readLimits_, shouldCancel);
    for (qint64 attempt = 0; attempt < settleSchedule.additionalAttempts; ++attempt) {
        if (!isRetriable(outcome)) break;
        if (stop()) return emptyAbstention(Reason::Kind::cancelled, target);
        if (!std::isfinite(deadline)) break;
        // No time left for a wait and another read.
        if (deadline - now() <= settleSchedule.interval) break;
        if (stop()) return emptyAbstention(Reason::Kind::cancelled, target);
        if (!waitSliced(settleSchedule.interval, shouldCancel)) return emptyAbstention(Reason::Kind::cancelled, target);
        if (now() >= deadline) break;
        const double remaining = deadline - now();
        if (!std::isfinite(remaining) || remaining <= 0) break;
        const AXSurfaceInputReadLimits limits{readLimits_.nodeLimit, std::min(remaining, readLimits_.messagingTimeout),
                                              std::min(remaining, readLimits_.scanTimeout)};
        outcome = resolveAttempt(target, profile, limits, shouldCancel);
    }
    return outcome;
}

AXSurfaceInputResolverOutcome AXSurfaceInputResolver::resolveAttempt(const AXSurfaceInputTarget& target,
                                                                     AXSurfaceInputCapabilityProfile profile,
                                                                     const AXSurfaceInputReadLimits& limits,
                                                                     const ShouldCancel& shouldCancel) const {
    const auto stop = [&] { return shouldCancel && shouldCancel(); };
    if (!target.isValid()) return emptyAbstention(Reason::Kind::invalidTarget, target);
    if (stop()) return emptyAbstention(Reason::Kind::cancelled, target);
    AXSurfaceInputTreeReadResult read = treeReader_->readTree(target, limits, shouldCancel);
    if (stop()) return emptyAbstention(Reason::Kind::cancelled, target);
    if (auto* failure = std::get_if<AXSurfaceInputTreeReadFailure>(&read))
        return emptyAbstention(Reason::readFailed(*failure), target);
    const auto& snapshot = std::get<AXSurfaceInputTreeSnapshot>(read);
    if (snapshot.pid != target.pid || snapshot.bundleIdentifier != target.bundleIdentifier ||
        snapshot.windowID != target.windowID)
        return snapshotAbstention(Reason::Kind::exactWindowIdentityMismatch, target, &snapshot);
    // Stopped at the node limit: a second read would stop there too.
    if (snapshot.wasCapped)
        return snapshotAbstention(
            Reason::readFailed(Failure::incompleteTraversal({AXSurfaceInputReadStage::traversal, std::nullopt})),
            target, &snapshot);
    if (!windowFramesCompatible(target.windowFrame, snapshot.windowFrame) || !target.rebased(snapshot.windowFrame))
        return snapshotAbstention(Reason::Kind::windowGeometryDrift, target, &snapshot);
    return chooseInput(snapshot, target, profile);
}

bool AXSurfaceInputResolver::windowFramesCompatible(const CGRect& old, const CGRect& fresh) {
    if (!isUsableRect(old) || !isUsableRect(fresh)) return false;
    const double inter = usableRectArea(old.intersection(fresh));
    const double smaller = std::min(usableRectArea(old), usableRectArea(fresh));
    if (!(smaller > 0) || inter / smaller < 0.8) return false;
    const double widthRatio = fresh.width() / old.width();
    const double heightRatio = fresh.height() / old.height();
    if (widthRatio < 0.75 || widthRatio > 1.25 || heightRatio < 0.75 || heightRatio > 1.25) return false;
    const double distance = std::hypot(fresh.midX() - old.midX(), fresh.midY() - old.midY());
    return distance <= std::max(0.12 * std::min(old.width(), old.height()), 48.0);
}

} // namespace ostrel
