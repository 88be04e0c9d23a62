#pragma once
// The values the accessibility input resolver speaks in: a target window and anchor, the
// candidates one read of that window found, and the outcome of choosing among them. Every value
// is immutable once made and may cross threads; the selection handle is the one shared object.
//
// Geometry is global screen space (top-left origin, y down) with Core Graphics rect rules.

#include "platform/Accessibility.h"
#include "runtime/Error.h"
#include "runtime/Geometry.h"

#include <QSet>
#include <QString>
#include <QUuid>
#include <QtGlobal>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace ostrel {

// Not null, not infinite, finite origin, finite positive size (negative sizes count by their
// absolute value).
bool isUsableRect(const CGRect& rect);
// Width x height of a usable rect, else 0.
double usableRectArea(const CGRect& rect);

struct AXSurfaceInputTarget {
    qint32 pid = 0;
    QString bundleIdentifier;
    quint32 windowID = 0;
    CGRect windowFrame;
    CGPoint anchorPoint;

    // The anchor may sit up to 1 point outside the frame (half-open on the right and bottom).
    bool isValid() const;
    // The same window on a new frame, the anchor kept at its relative place and the bundle
    // identifier normalised; absent when either side is not usable.
    std::optional<AXSurfaceInputTarget> rebased(const CGRect& newFrame) const;

    friend bool operator==(const AXSurfaceInputTarget&, const AXSurfaceInputTarget&) = default;
};

struct AXSurfaceInputReadLimits {
    qint64 nodeLimit = 0;
    double messagingTimeout = 0;
    double scanTimeout = 0;
    friend bool operator==(const AXSurfaceInputReadLimits&, const AXSurfaceInputReadLimits&) = default;
};

struct AXSurfaceSettleSchedule {
    qint64 additionalAttempts = 0;
    double interval = 0;
    friend bool operator==(const AXSurfaceSettleSchedule&, const AXSurfaceSettleSchedule&) = default;
};

enum class AXSurfaceInputReadStage { prepare, windows, frame, ancestry, traversal };
QString toString(AXSurfaceInputReadStage stage);
std::optional<AXSurfaceInputReadStage> readStageFromString(const QString& raw);

enum class AXSurfaceInputCandidateSafety { safe, blocker, ineligible };
QString toString(AXSurfaceInputCandidateSafety safety);
std::optional<AXSurfaceInputCandidateSafety> candidateSafetyFromString(const QString& raw);

enum class AXSurfaceInputCandidateProvenance { exactWindowGraph, detachedFocusedExactOwner };
QString toString(AXSurfaceInputCandidateProvenance provenance);
std::optional<AXSurfaceInputCandidateProvenance> candidateProvenanceFromString(const QString& raw);
// A finding in the exact window's tree wins over a detached one.
AXSurfaceInputCandidateProvenance mergedProvenance(AXSurfaceInputCandidateProvenance recorded,
                                                   bool newFindingIsDetached);

enum class AXSurfaceInputCapabilityProfile { completeWindowGraph, detachedFocusedSingleDraft };

struct AXSurfaceInputCandidateFacts {
    quint64 nodeID = 0;
    QString role;
    std::optional<QString> subrole;
    CGRect frame;
    qint64 depth = 0;
    bool isDirectHitAncestor = false;
    bool isFocused = false;
    std::optional<bool> isEnabled;
    std::optional<bool> isEditable;
    std::optional<bool> isFocusSettable;
    std::optional<bool> isValueSettable;
    std::optional<bool> isSelectedTextSettable;
    bool isToolbarDescendant = false;
    std::optional<CGRect> compactFrame;
    AXSurfaceInputCandidateProvenance provenance = AXSurfaceInputCandidateProvenance::exactWindowGraph;

    friend bool operator==(const AXSurfaceInputCandidateFacts&, const AXSurfaceInputCandidateFacts&) = default;
};

// A live element kept for focusing later. The reader's handles have no owner; a resolver's
// carry its id, and focusing honours only its own.
class AXSurfaceInputSelectionHandle {
public:
    AXSurfaceInputSelectionHandle(AXElement element, double capturedAt, std::optional<QUuid> ownerID = std::nullopt)
        : element_(std::move(element)), capturedAt_(capturedAt), ownerID_(ownerID) {}
    const AXElement& element() const { return element_; }
    double capturedAt() const { return capturedAt_; }
    const std::optional<QUuid>& ownerID() const { return ownerID_; }

private:
    AXElement element_;
    double capturedAt_;
    std::optional<QUuid> ownerID_;
};
using AXSurfaceInputSelectionHandleRef = std::shared_ptr<const AXSurfaceInputSelectionHandle>;

struct AXSurfaceInputTreeCandidate {
    AXSurfaceInputCandidateFacts facts;
    std::optional<QString> semanticIdentifier;
    QSet<quint64> ancestorNodeIDs;
    AXSurfaceInputSelectionHandleRef selectionHandle; // may be null

    // The handle is not part of a candidate's value.
    friend bool operator==(const AXSurfaceInputTreeCandidate& a, const AXSurfaceInputTreeCandidate& b) {
        return a.facts == b.facts && a.semanticIdentifier == b.semanticIdentifier &&
               a.ancestorNodeIDs == b.ancestorNodeIDs;
    }
};

struct AXSurfaceInputTreeSnapshot {
    qint32 pid = 0;
    QString bundleIdentifier;
    quint32 windowID = 0;
    CGRect windowFrame;
    std::vector<AXSurfaceInputTreeCandidate> candidates;
    qint64 visitedCount = 0;
    bool wasCapped = false;
    qint64 elapsedMilliseconds = 0;
    friend bool operator==(const AXSurfaceInputTreeSnapshot&, const AXSurfaceInputTreeSnapshot&) = default;
};

struct AXSurfaceInputReadBreakpoint {
    AXSurfaceInputReadStage stage = AXSurfaceInputReadStage::prepare;
    std::optional<qint32> axErrorCode;
    // "windows", or "windows#-25204" with a code.
    QString description() const;
    friend bool operator==(const AXSurfaceInputReadBreakpoint&, const AXSurfaceInputReadBreakpoint&) = default;
};

class AXSurfaceInputTreeReadFailure : public Error {
public:
    enum class Kind {
        incompleteTraversal,
        invalidTarget,
        processMissing,
        processIdentityMismatch,
        exactWindowMissing,
        accessibilityUnavailable,
        timedOut,
        cancelled,
    };
    explicit AXSurfaceInputTreeReadFailure(Kind kind);
    static AXSurfaceInputTreeReadFailure incompleteTraversal(AXSurfaceInputReadBreakpoint at);

    Kind kind() const { return kind_; }
    // Present for incompleteTraversal only.
    const std::optional<AXSurfaceInputReadBreakpoint>& breakpoint() const { return breakpoint_; }

    friend bool operator==(const AXSurfaceInputTreeReadFailure& a, const AXSurfaceInputTreeReadFailure& b) {
        return a.kind_ == b.kind_ && a.breakpoint_ == b.breakpoint_;
    }

private:
    Kind kind_;
    std::optional<AXSurfaceInputReadBreakpoint> breakpoint_;
};

struct AXSurfaceInputAbstentionReason {
    enum class Kind {
        readFailed,
        invalidTarget,
        cancelled,
        exactWindowIdentityMismatch,
        windowGeometryDrift,
        noCandidates,
        noEligibleCandidates,
        ambiguousNearestCandidates,
        unsafeCandidateCompetes,
    };
    Kind kind = Kind::noCandidates;
    std::optional<AXSurfaceInputTreeReadFailure> readFailure; // with readFailed only

    AXSurfaceInputAbstentionReason(Kind kind = Kind::noCandidates) : kind(kind) {}
    static AXSurfaceInputAbstentionReason readFailed(AXSurfaceInputTreeReadFailure failure) {
        AXSurfaceInputAbstentionReason reason(Kind::readFailed);
        reason.readFailure = std::move(failure);
        return reason;
    }
    friend bool operator==(const AXSurfaceInputAbstentionReason&, const AXSurfaceInputAbstentionReason&) = default;
};

// Absent reason means selected.
struct AXSurfaceInputDiagnosticOutcome {
    std::optional<AXSurfaceInputAbstentionReason> abstained;
    static AXSurfaceInputDiagnosticOutcome selected() { return {}; }
    bool isSelected() const { return !abstained; }
    friend bool operator==(const AXSurfaceInputDiagnosticOutcome&, const AXSurfaceInputDiagnosticOutcome&) = default;
};

struct AXSurfaceInputCandidateDiagnostic {
    quint64 nodeID = 0;
    std::optional<quint64> semanticEndpointNodeID;
    QString role;
    CGRect frame;
    AXSurfaceInputCandidateSafety safety = AXSurfaceInputCandidateSafety::ineligible;
    std::optional<double> distance;
    AXSurfaceInputCandidateProvenance provenance = AXSurfaceInputCandidateProvenance::exactWindowGraph;
    friend bool operator==(const AXSurfaceInputCandidateDiagnostic&,
                           const AXSurfaceInputCandidateDiagnostic&) = default;
};

struct AXSurfaceInputDiagnostics {
    qint64 visitedCount = 0;
    qint64 candidateCount = 0;
    qint64 semanticSafeCandidateCount = 0;
    bool wasCapped = false;
    qint64 elapsedMilliseconds = 0;
    std::vector<AXSurfaceInputCandidateDiagnostic> candidateDecisions;
    std::optional<quint64> selectedNodeID;
    std::optional<QString> selectedRole;
    std::optional<CGRect> selectedFrame;
    std::optional<double> selectedDistance;
    std::optional<double> topTwoDistanceMargin;
    std::optional<double> nearestBlockerDistance;
    std::optional<double> blockerDistanceMargin;
    AXSurfaceInputDiagnosticOutcome outcome;
    friend bool operator==(const AXSurfaceInputDiagnostics&, const AXSurfaceInputDiagnostics&) = default;
};

struct AXSurfaceInputResolution {
    AXSurfaceInputTarget target;
    AXSurfaceInputCandidateFacts candidate;
    AXSurfaceInputCapabilityProfile capabilityProfile = AXSurfaceInputCapabilityProfile::completeWindowGraph;
    CGRect overlayFrame;
    double anchorDistance = 0;
    std::optional<double> distanceMargin;
    AXSurfaceInputDiagnostics diagnostics;
    AXSurfaceInputSelectionHandleRef selectionHandle; // may be null

    friend bool operator==(const AXSurfaceInputResolution& a, const AXSurfaceInputResolution& b) {
        return a.target == b.target && a.candidate == b.candidate && a.capabilityProfile == b.capabilityProfile &&
               a.overlayFrame == b.overlayFrame && a.anchorDistance == b.anchorDistance &&
               a.distanceMargin == b.distanceMargin && a.diagnostics == b.diagnostics;
    }
};

struct AXSurfaceInputAbstention {
    AXSurfaceInputTarget target;
    AXSurfaceInputAbstentionReason reason;
    AXSurfaceInputDiagnostics diagnostics;
    friend bool operator==(const AXSurfaceInputAbstention&, const AXSurfaceInputAbstention&) = default;
};

using AXSurfaceInputResolverOutcome = std::variant<AXSurfaceInputResolution, AXSurfaceInputAbstention>;

struct AXSurfaceInputFocusFailure {
    enum class Kind {
        axError,
        selectionUnavailable,
        selectionOwnerMismatch,
        selectionExpired,
        cancelled,
        processMissing,
        processIdentityMismatch,
        targetNotFrontmost,
        exactWindowIdentityMismatch,
        notFocusable,
        notWritable,
        safetyEvidenceChanged,
        focusNotConfirmed,
        accessibilityUnavailable,
        timedOut,
    };
    Kind kind = Kind::focusNotConfirmed;
    std::optional<qint32> axErrorCode; // with axError only
    friend bool operator==(const AXSurfaceInputFocusFailure&, const AXSurfaceInputFocusFailure&) = default;
};

// Absent failure means focused.
struct AXSurfaceInputFocusResult {
    std::optional<AXSurfaceInputFocusFailure> failed;
    bool isFocused() const { return !failed; }
    friend bool operator==(const AXSurfaceInputFocusResult&, const AXSurfaceInputFocusResult&) = default;
};

} // namespace ostrel
