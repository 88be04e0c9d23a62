#include "delivery/AXSurfaceInputResolver.h"

#include "runtime/Text.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

using Safety = AXSurfaceInputCandidateSafety;
using Provenance = AXSurfaceInputCandidateProvenance;
using Profile = AXSurfaceInputCapabilityProfile;
using Reason = AXSurfaceInputAbstentionReason;

const QString kTextArea = QStringLiteral("AXTextArea");
const QString kTextField = QStringLiteral("AXTextField");
const QString kSearchField = QStringLiteral("AXSearchField");
const QString kComboBox = QStringLiteral("AXComboBox");
const QString kSecureTextField = QStringLiteral("AXSecureTextField");

constexpr double kMinimumShareInsideWindow = 0.85;
constexpr double kOversizeShareOfWindow = 0.45;
constexpr double kSameInputOverlap = 0.9;
constexpr double kLargestOverlayShareOfWindow = 0.35;
constexpr double kMinimumOverlayShareInsideWindow = 0.9;
constexpr double kOverlayGrowth = 2;

double shareInside(const CGRect& rect, const CGRect& window) {
    const double area = usableRectArea(rect);
    return area > 0 ? usableRectArea(rect.intersection(window)) / area : 0;
}

bool isOversize(const AXSurfaceInputCandidateFacts& facts, const CGRect& window) {
    return facts.isToolbarDescendant || usableRectArea(facts.frame) / usableRectArea(window) > kOversizeShareOfWindow;
}

bool hasWritableEvidence(const AXSurfaceInputCandidateFacts& f) {
    if (f.isEnabled != true || f.isFocusSettable != true) return false;
    if (f.isEditable == true) return !(f.isValueSettable == false && f.isSelectedTextSettable == false);
    if (!f.isEditable) return f.isValueSettable == true || f.isSelectedTextSettable == true;
    return false;
}

bool isAllowedProvenance(const AXSurfaceInputCandidateFacts& f, Profile profile) {
    if (f.provenance == Provenance::exactWindowGraph) return true;
    return profile == Profile::detachedFocusedSingleDraft && f.role == kTextArea;
}

bool contains(const AXSurfaceInputTreeCandidate& outer, const AXSurfaceInputTreeCandidate& inner) {
    return inner.ancestorNodeIDs.contains(outer.facts.nodeID);
}

bool sameIdentifier(const AXSurfaceInputTreeCandidate& a, const AXSurfaceInputTreeCandidate& b) {
    const auto ia = AXSurfaceInputResolver::normalizedSemanticIdentifier(a.semanticIdentifier);
    const auto ib = AXSurfaceInputResolver::normalizedSemanticIdentifier(b.semanticIdentifier);
    return ia && ib && *ia == *ib;
}

bool overlapAsOne(const CGRect& a, const CGRect& b) {
    return isUsableRect(a) && isUsableRect(b) &&
           AXSurfaceInputResolver::intersectionOverUnion(a, b) >= kSameInputOverlap;
}

bool standForOneInput(const AXSurfaceInputTreeCandidate& c, const AXSurfaceInputTreeCandidate& m) {
    return (contains(m, c) || contains(c, m)) && c.facts.role == m.facts.role && sameIdentifier(c, m) &&
           overlapAsOne(c.facts.frame, m.facts.frame);
}

// a lies inside b, else deeper, else smaller, else earlier.
bool precedesStructurally(const AXSurfaceInputTreeCandidate& a, const AXSurfaceInputTreeCandidate& b) {
    if (contains(b, a)) return true;
    if (contains(a, b)) return false;
    if (a.facts.depth != b.facts.depth) return a.facts.depth > b.facts.depth;
    const double areaA = usableRectArea(a.facts.frame);
    const double areaB = usableRectArea(b.facts.frame);
    if (areaA != areaB) return areaA < areaB;
    return a.facts.nodeID < b.facts.nodeID;
}

bool precedesForSelection(const AXSurfaceInputTreeCandidate& a, const AXSurfaceInputTreeCandidate& b) {
    if (a.facts.isFocused != b.facts.isFocused) return a.facts.isFocused;
    if (a.facts.isDirectHitAncestor != b.facts.isDirectHitAncestor) return a.facts.isDirectHitAncestor;
    return precedesStructurally(a, b);
}

// The first in the given order; earlier members win ties, as in a stable sort.
template <typename Precedes>
const AXSurfaceInputTreeCandidate* firstBy(const std::vector<const AXSurfaceInputTreeCandidate*>& members,
                                           Precedes precedes) {
    const AXSurfaceInputTreeCandidate* best = nullptr;
    for (const auto* m : members)
        if (!best || precedes(*m, *best)) best = m;
    return best;
}

bool absorbs(const AXSurfaceInputTreeCandidate& endpoint, const AXSurfaceInputTreeCandidate& blocker,
             const AXSurfaceInputTarget& target, Profile profile, qint64 maximumDepth) {
    const auto& c = blocker.facts;
    const CGRect& window = target.windowFrame;
    const auto notFalse = [](const std::optional<bool>& v) { return v != false; };
    return c.role == endpoint.facts.role && c.subrole != kSecureTextField && !c.isToolbarDescendant &&
           usableRectArea(c.frame) / usableRectArea(window) <= kOversizeShareOfWindow && notFalse(c.isEnabled) &&
           notFalse(c.isEditable) && notFalse(c.isFocusSettable) && notFalse(c.isValueSettable) &&
           notFalse(c.isSelectedTextSettable) && overlapAsOne(c.frame, endpoint.facts.frame) &&
           contains(blocker, endpoint) && sameIdentifier(blocker, endpoint) &&
           AXSurfaceInputResolver::rateSafety(endpoint.facts, target, profile, maximumDepth) == Safety::safe;
}

struct Ranked {
    double distance;
    quint64 nodeID;
    std::size_t index;
};

void sortRanked(std::vector<Ranked>& ranked) {
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        return a.distance != b.distance ? a.distance < b.distance : a.nodeID < b.nodeID;
    });
}

AXSurfaceInputDiagnostics snapshotSummary(const AXSurfaceInputTreeSnapshot& snapshot) {
    AXSurfaceInputDiagnostics d;
    d.visitedCount = snapshot.visitedCount;
    d.wasCapped = snapshot.wasCapped;
    d.elapsedMilliseconds = snapshot.elapsedMilliseconds;
    d.candidateCount = qint64(snapshot.candidates.size());
    return d;
}

} // namespace

double AXSurfaceInputResolver::anchorDistance(const CGRect& rect, CGPoint anchor) {
    const double dx = std::max({rect.minX() - anchor.x, 0.0, anchor.x - rect.maxX()});
    const double dy = std::max({rect.minY() - anchor.y, 0.0, anchor.y - rect.maxY()});
    return std::hypot(dx, dy);
}

double AXSurfaceInputResolver::intersectionOverUnion(const CGRect& a, const CGRect& b) {
    if (!isUsableRect(a) || !isUsableRect(b)) return 0;
    const double inter = usableRectArea(a.intersection(b));
    const double denominator = usableRectArea(a) + usableRectArea(b) - inter;
    return denominator > 0 ? inter / denominator : 0;
}

std::optional<QString> AXSurfaceInputResolver::normalizedSemanticIdentifier(const std::optional<QString>& identifier) {
    if (!identifier) return std::nullopt;
    QString trimmed = trimmedWhitespaceAndNewlines(*identifier);
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

AXSurfaceInputCandidateSafety AXSurfaceInputResolver::rateSafety(const AXSurfaceInputCandidateFacts& facts,
                                                                 const AXSurfaceInputTarget& target,
                                                                 AXSurfaceInputCapabilityProfile profile,
                                                                 qint64 maximumDepth) {
    const QString& role = facts.role;
    if (role != kTextArea && role != kTextField && role != kSearchField && role != kComboBox) return Safety::ineligible;
    if (!isUsableRect(facts.frame)) return Safety::ineligible;
    if (facts.depth < 0 || facts.depth > maximumDepth) return Safety::ineligible;
    const CGRect& window = target.windowFrame;
    if (usableRectArea(facts.frame) <= 0 || usableRectArea(window) <= 0) return Safety::ineligible;
    if (shareInside(facts.frame, window) < kMinimumShareInsideWindow) return Safety::ineligible;
    if (facts.subrole == kSecureTextField) return Safety::blocker;
    if (role == kSearchField || role == kComboBox) return Safety::blocker;
    const bool safe = !isOversize(facts, window) && hasWritableEvidence(facts) && isAllowedProvenance(facts, profile);
    return safe ? Safety::safe : Safety::blocker;
}

std::vector<std::vector<AXSurfaceInputTreeCandidate>>
AXSurfaceInputResolver::semanticGroups(std::vector<AXSurfaceInputTreeCandidate> safe) {
    std::stable_sort(safe.begin(), safe.end(),
                     [](const auto& a, const auto& b) { return a.facts.nodeID < b.facts.nodeID; });
    std::vector<std::vector<AXSurfaceInputTreeCandidate>> groups;
    for (auto& candidate : safe) {
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& members) {
            return std::all_of(members.begin(), members.end(),
                               [&](const auto& m) { return standForOneInput(candidate, m); });
        });
        if (group != groups.end())
            group->push_back(std::move(candidate));
        else
            groups.push_back({std::move(candidate)});
    }
    return groups;
}

std::optional<AXSurfaceInputTreeCandidate>
AXSurfaceInputResolver::semanticEndpoint(const std::vector<AXSurfaceInputTreeCandidate>& group) {
    if (group.empty()) return std::nullopt;
    std::vector<const AXSurfaceInputTreeCandidate*> members;
    std::vector<const AXSurfaceInputTreeCandidate*> withHandle;
    for (const auto& m : group) {
        members.push_back(&m);
        if (m.selectionHandle) withHandle.push_back(&m);
    }
    const auto* innermost = firstBy(members, precedesStructurally);
    const auto* handleSource = firstBy(withHandle, precedesForSelection);
    if (!handleSource) return *innermost;
    AXSurfaceInputTreeCandidate endpoint;
    endpoint.facts = innermost->facts;
    endpoint.semanticIdentifier = innermost->semanticIdentifier;
    for (const auto& m : group) endpoint.ancestorNodeIDs.unite(m.ancestorNodeIDs);
    endpoint.selectionHandle = handleSource->selectionHandle;
    return endpoint;
}

CGRect AXSurfaceInputResolver::overlayFrame(const AXSurfaceInputCandidateFacts& facts, const CGRect& window) {
    if (!facts.compactFrame || !isUsableRect(*facts.compactFrame)) return facts.frame;
    const CGRect& compact = *facts.compactFrame;
    const double compactArea = usableRectArea(compact);
    const bool useCompact = usableRectArea(facts.frame) <= compactArea &&
                            compactArea / usableRectArea(window) <= kLargestOverlayShareOfWindow &&
                            shareInside(compact, window) >= kMinimumOverlayShareInsideWindow &&
                            compact.insetBy(-kOverlayGrowth, -kOverlayGrowth).contains(facts.frame);
    return useCompact ? compact : facts.frame;
}

AXSurfaceInputResolverOutcome AXSurfaceInputResolver::snapshotAbstention(AXSurfaceInputAbstentionReason reason,
                                                                         const AXSurfaceInputTarget& target,
                                                                         const AXSurfaceInputTreeSnapshot* snapshot) {
    AXSurfaceInputDiagnostics d;
    if (snapshot) {
        d = snapshotSummary(*snapshot);
        d.semanticSafeCandidateCount = d.candidateCount;
    }
    d.outcome.abstained = reason;
    return AXSurfaceInputAbstention{target, std::move(reason), std::move(d)};
}

AXSurfaceInputResolverOutcome AXSurfaceInputResolver::chooseInput(const AXSurfaceInputTreeSnapshot& snapshot,
                                                                  const AXSurfaceInputTarget& target,
                                                                  AXSurfaceInputCapabilityProfile profile) const {
    if (snapshot.candidates.empty()) return snapshotAbstention(Reason::Kind::noCandidates, target, &snapshot);
    const auto rebased = target.rebased(snapshot.windowFrame);
    if (!rebased) return snapshotAbstention(Reason::Kind::windowGeometryDrift, target, &snapshot);
    const CGRect& window = rebased->windowFrame;
    const CGPoint anchor = rebased->anchorPoint;
    const qint64 maximumDepth = maximumCandidateDepth();

    const auto& candidates = snapshot.candidates;
    std::vector<Safety> ratings;
    ratings.reserve(candidates.size());
    std::vector<AXSurfaceInputTreeCandidate> safe;
    for (const auto& c : candidates) {
        ratings.push_back(rateSafety(c.facts, *rebased, profile, maximumDepth));
        if (ratings.back() == Safety::safe) safe.push_back(c);
    }

    const auto groups = semanticGroups(std::move(safe));
    std::vector<AXSurfaceInputTreeCandidate> endpoints;
    QHash<quint64, quint64> endpointMap;
    for (const auto& group : groups) {
        endpoints.push_back(*semanticEndpoint(group));
        for (const auto& m : group) endpointMap.insert(m.facts.nodeID, endpoints.back().facts.nodeID);
    }

    // A blocker that only wraps a safe input stands for that input instead of competing with it.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& c = candidates[i];
        if (ratings[i] != Safety::blocker || endpointMap.contains(c.facts.nodeID)) continue;
        for (const auto& e : endpoints) {
            if (absorbs(e, c, *rebased, profile, maximumDepth)) {
                endpointMap.insert(c.facts.nodeID, e.facts.nodeID);
                break;
            }
        }
    }

    AXSurfaceInputDiagnostics d = snapshotSummary(snapshot);
    d.semanticSafeCandidateCount = qint64(endpoints.size());
    std::vector<std::size_t> byNode(candidates.size());
    for (std::size_t i = 0; i < byNode.size(); ++i) byNode[i] = i;
    std::stable_sort(byNode.begin(), byNode.end(), [&](std::size_t a, std::size_t b) {
        return candidates[a].facts.nodeID < candidates[b].facts.nodeID;
    });
    for (std::size_t i : byNode) {
        const auto& f = candidates[i].facts;
        AXSurfaceInputCandidateDiagnostic decision;
        decision.nodeID = f.nodeID;
        if (endpointMap.contains(f.nodeID)) decision.semanticEndpointNodeID = endpointMap.value(f.nodeID);
        decision.role = f.role;
        decision.frame = f.frame;
        decision.safety = ratings[i];
        if (isUsableRect(f.frame)) decision.distance = anchorDistance(f.frame, anchor);
        decision.provenance = f.provenance;
        d.candidateDecisions.push_back(std::move(decision));
    }

    std::vector<Ranked> ranked;
    for (std::size_t i = 0; i < endpoints.size(); ++i)
        ranked.push_back({anchorDistance(endpoints[i].facts.frame, anchor), endpoints[i].facts.nodeID, i});
    sortRanked(ranked);
    std::vector<Ranked> blockers;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (ratings[i] == Safety::blocker && !endpointMap.contains(candidates[i].facts.nodeID))
            blockers.push_back({anchorDistance(candidates[i].facts.frame, anchor), candidates[i].facts.nodeID, i});
    sortRanked(blockers);
    if (!blockers.empty()) d.nearestBlockerDistance = blockers.front().distance;

    const auto abstain = [&](Reason::Kind kind) -> AXSurfaceInputResolverOutcome {
        d.outcome.abstained = Reason{kind};
        return AXSurfaceInputAbstention{target, Reason{kind}, d};
    };
    if (ranked.empty()) return abstain(Reason::Kind::noEligibleCandidates);

    const auto& chosen = endpoints[ranked.front().index];
    const double firstDistance = ranked.front().distance;
    d.selectedNodeID = chosen.facts.nodeID;
    d.selectedRole = chosen.facts.role;
    d.selectedFrame = chosen.facts.frame;
    d.selectedDistance = firstDistance;
    if (d.nearestBlockerDistance) d.blockerDistanceMargin = *d.nearestBlockerDistance - firstDistance;
    std::optional<double> margin;
    if (ranked.size() >= 2) {
        margin = ranked[1].distance - firstDistance;
        d.topTwoDistanceMargin = margin;
        if (*margin <= 0 || *margin < minimumDistanceMargin) return abstain(Reason::Kind::ambiguousNearestCandidates);
    }
    if (d.nearestBlockerDistance && firstDistance + minimumDistanceMargin >= *d.nearestBlockerDistance)
        return abstain(Reason::Kind::unsafeCandidateCompetes);

    d.outcome = AXSurfaceInputDiagnosticOutcome::selected();
    AXSurfaceInputResolution resolution;
    resolution.target = target;
    resolution.candidate = chosen.facts;
    resolution.capabilityProfile = profile;
    resolution.overlayFrame = overlayFrame(chosen.facts, window);
    resolution.anchorDistance = firstDistance;
    resolution.distanceMargin = margin;
    resolution.diagnostics = std::move(d);
    if (chosen.selectionHandle)
        resolution.selectionHandle = std::make_shared<AXSurfaceInputSelectionHandle>(
            chosen.selectionHandle->element(), chosen.selectionHandle->capturedAt(), ownerID_);
    return resolution;
}

} // namespace ostrel
