#pragma once
// Finds the one safe text input of an exact window nearest an anchor, or abstains with a
// reason, and later focuses what it found. Reads, settle waits and focusing run one at a time
// on the resolver's own serial queue; callers await a value and are never blocked. The choice
// itself is pure: the same snapshot, target and profile give the same outcome.

#include "delivery/AXSurfaceInputModel.h"
#include "delivery/AXSurfaceInputTreeReader.h"
#include "delivery/SurfaceFocusActing.h"
#include "runtime/SerialQueue.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QUuid>
#include <memory>
#include <optional>
#include <vector>

namespace ostrel {

class AXSurfaceInputResolving : public SurfaceFocusAttributeWriting {
public:
    // `shouldCancel` is asked on the resolver's queue.
    virtual QCoro::Task<AXSurfaceInputResolverOutcome>
    resolve(AXSurfaceInputTarget target, AXSurfaceInputCapabilityProfile profile, ShouldCancel shouldCancel) = 0;
    virtual QCoro::Task<AXSurfaceInputFocusResult> focus(AXSurfaceInputResolution resolution,
                                                         ShouldCancel shouldCancel) = 0;
};

class AXSurfaceInputResolver : public AXSurfaceInputResolving, public SurfaceSemanticFocusActing {
public:
    static constexpr double minimumDistanceMargin = 24;
    // A resolution's handle focuses only this long after the read that found its input.
    static constexpr double maximumSelectionAge = 1.0;
    static constexpr AXSurfaceSettleSchedule settleSchedule{3, 0.12};
    static constexpr AXSurfaceInputReadLimits defaultReadLimits{4000, 0.8, 1.0};
    // A settle wait asks the caller's predicate at least this often.
    static constexpr double settleSlice = 0.02;
    static inline const QString queueLabel = QStringLiteral("com.ostrel.ax-surface-input-resolver");

    // `treeReader` defaults to the system reader.
    explicit AXSurfaceInputResolver(std::shared_ptr<AXSurfaceInputTreeReading> treeReader = nullptr,
                                    QUuid ownerID = QUuid::createUuid());
    ~AXSurfaceInputResolver() override;

    const QUuid& ownerID() const { return ownerID_; }
    const AXSurfaceInputReadLimits& readLimits() const { return readLimits_; }
    qint64 maximumCandidateDepth() const { return readLimits_.nodeLimit - 1; }
    const SerialQueue& operationQueue() const { return *operationQueue_; }

    QCoro::Task<AXSurfaceInputResolverOutcome>
    resolve(AXSurfaceInputTarget target, AXSurfaceInputCapabilityProfile profile, ShouldCancel shouldCancel) override;
    QCoro::Task<AXSurfaceInputFocusResult> focus(AXSurfaceInputResolution resolution,
                                                 ShouldCancel shouldCancel) override;
    QCoro::Task<AXSurfaceInputFocusResult> writeFocusAttribute(AXSurfaceInputResolution resolution,
                                                               ShouldCancel shouldCancel) override;
    QCoro::Task<SurfaceSemanticFocusActionAvailability>
    declaredFocusAction(AXSurfaceInputResolution resolution) override;
    QCoro::Task<SurfaceSemanticFocusActionResult> performFocusAction(SurfaceSemanticFocusAction action,
                                                                     AXSurfaceInputResolution resolution) override;

    // The bodies the async operations run on the queue; synchronous on the calling thread.
    AXSurfaceInputResolverOutcome resolveWithSettleSchedule(const AXSurfaceInputTarget& target,
                                                            AXSurfaceInputCapabilityProfile profile,
                                                            const ShouldCancel& shouldCancel) const;
    AXSurfaceInputResolverOutcome resolveAttempt(const AXSurfaceInputTarget& target,
                                                 AXSurfaceInputCapabilityProfile profile,
                                                 const AXSurfaceInputReadLimits& limits,
                                                 const ShouldCancel& shouldCancel) const;
    AXSurfaceInputFocusResult focusSynchronously(const AXSurfaceInputResolution& resolution, bool confirmsFocus,
                                                 const ShouldCancel& shouldCancel) const;
    SurfaceSemanticFocusActionAvailability
    declaredFocusActionSynchronously(const AXSurfaceInputResolution& resolution) const;
    SurfaceSemanticFocusActionResult performFocusActionSynchronously(SurfaceSemanticFocusAction action,
                                                                     const AXSurfaceInputResolution& resolution) const;

    // The frame a target was made with and the one just read place the same window.
    static bool windowFramesCompatible(const CGRect& old, const CGRect& fresh);
    // Waits `interval` in slices, asking the predicate after each; false when it said stop.
    static bool waitSliced(double interval, const ShouldCancel& shouldCancel);

    AXSurfaceInputResolverOutcome chooseInput(const AXSurfaceInputTreeSnapshot& snapshot,
                                              const AXSurfaceInputTarget& target,
                                              AXSurfaceInputCapabilityProfile profile) const;
    // An abstention whose diagnostics only summarise the snapshot (no rating has run).
    static AXSurfaceInputResolverOutcome snapshotAbstention(AXSurfaceInputAbstentionReason reason,
                                                            const AXSurfaceInputTarget& target,
                                                            const AXSurfaceInputTreeSnapshot* snapshot);

    // `target` is the rebased target: its frame is the window.
    static AXSurfaceInputCandidateSafety rateSafety(const AXSurfaceInputCandidateFacts& facts,
                                                    const AXSurfaceInputTarget& target,
                                                    AXSurfaceInputCapabilityProfile profile, qint64 maximumDepth);
    static std::vector<std::vector<AXSurfaceInputTreeCandidate>>
    semanticGroups(std::vector<AXSurfaceInputTreeCandidate> safe);
    static std::optional<AXSurfaceInputTreeCandidate>
    semanticEndpoint(const std::vector<AXSurfaceInputTreeCandidate>& group);
    static CGRect overlayFrame(const AXSurfaceInputCandidateFacts& facts, const CGRect& window);
    static double intersectionOverUnion(const CGRect& a, const CGRect& b);
    static std::optional<QString> normalizedSemanticIdentifier(const std::optional<QString>& identifier);
    // Distance from the anchor to the nearest point of the rect; 0 inside or on its edge.
    static double anchorDistance(const CGRect& rect, CGPoint anchor);

private:
    std::shared_ptr<AXSurfaceInputTreeReading> treeReader_;
    AXSurfaceInputReadLimits readLimits_ = defaultReadLimits;
    QUuid ownerID_;
    std::unique_ptr<SerialQueue> operationQueue_;
};

} // namespace ostrel
