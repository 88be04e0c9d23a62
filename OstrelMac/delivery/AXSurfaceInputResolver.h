#pragma once
// Chooses the one safe text input of an exact window nearest an anchor, or abstains with a
// reason. The choice is pure: the same snapshot, target and profile give the same outcome.

#include "delivery/AXSurfaceInputModel.h"

#include <QHash>
#include <QUuid>
#include <optional>
#include <vector>

namespace ostrel {

class AXSurfaceInputResolver {
public:
    static constexpr double minimumDistanceMargin = 24;

    explicit AXSurfaceInputResolver(AXSurfaceInputReadLimits readLimits = {4000, 0.8, 1.0},
                                    QUuid ownerID = QUuid::createUuid());

    const QUuid& ownerID() const { return ownerID_; }
    const AXSurfaceInputReadLimits& readLimits() const { return readLimits_; }
    qint64 maximumCandidateDepth() const { return readLimits_.nodeLimit - 1; }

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
    AXSurfaceInputReadLimits readLimits_;
    QUuid ownerID_;
};

} // namespace ostrel
