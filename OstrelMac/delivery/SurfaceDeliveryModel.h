#pragma once
// The values of one gaze-directed surface delivery: the request made for a turn's latched
// window, the resolver's retry schedule, what the runtime learned on the way, and the outcome,
// a focus receipt or a fallback with its reason. Plain values, except the shared turn token.

#include "delivery/AXSurfaceInputModel.h"
#include "delivery/FocusSnapshot.h"
#include "delivery/GazeTurnToken.h"
#include "delivery/PreparedInjectionInterruption.h"
#include "delivery/SurfaceDeliveryPolicy.h"
#include "delivery/SurfaceFocusLadder.h"
#include "runtime/json/EnumText.h"

#include <memory>
#include <optional>
#include <vector>

namespace ostrel {

struct SurfaceDeliveryRequest {
    bool isEnabled = false;
    std::shared_ptr<GazeTurnToken> turnToken;
    AXSurfaceInputTarget target;
    FocusSnapshot pendingSnapshot;
    quint64 lockGeneration = 0;
};

// Cumulative delays of the resolver's attempts: never empty, never negative, ascending.
class SurfaceResolverRetrySchedule {
public:
    explicit SurfaceResolverRetrySchedule(std::vector<qint64> cumulativeDelaysMilliseconds);
    static const SurfaceResolverRetrySchedule& standard(); // 180, 400, 800

    const std::vector<qint64>& cumulativeDelaysMilliseconds() const { return delays_; }
    friend bool operator==(const SurfaceResolverRetrySchedule&, const SurfaceResolverRetrySchedule&) = default;

private:
    std::vector<qint64> delays_;
};

struct SurfaceResolverTelemetry {
    std::vector<qint64> attemptedDelaysMilliseconds;
    std::optional<qint64> treeReadyMilliseconds;
    qint64 resolutionMilliseconds = 0;
    std::optional<AXSurfaceInputDiagnostics> resolverDiagnostics;
    std::vector<AXSurfaceInputDiagnostics> resolverAttemptDiagnostics;
    bool focusAccepted = false;
    std::optional<SurfaceFocusLadderRecord> focusLadder; // not part of the value

    friend bool operator==(const SurfaceResolverTelemetry& a, const SurfaceResolverTelemetry& b) {
        return a.attemptedDelaysMilliseconds == b.attemptedDelaysMilliseconds &&
               a.treeReadyMilliseconds == b.treeReadyMilliseconds &&
               a.resolutionMilliseconds == b.resolutionMilliseconds && a.resolverDiagnostics == b.resolverDiagnostics &&
               a.resolverAttemptDiagnostics == b.resolverAttemptDiagnostics && a.focusAccepted == b.focusAccepted;
    }
};

enum class SurfaceWindowActivationFailure {
    cancelled,
    processMissing,
    processIdentityMismatch,
    activationFailed,
    exactWindowMissing,
    exactWindowRaiseFailed,
    timedOut,
};
constexpr auto enumText(SurfaceWindowActivationFailure) {
    using enum SurfaceWindowActivationFailure;
    return std::to_array<EnumCase<SurfaceWindowActivationFailure>>(
        {{cancelled, "cancelled"},
         {processMissing, "processMissing"},
         {processIdentityMismatch, "processIdentityMismatch"},
         {activationFailed, "activationFailed"},
         {exactWindowMissing, "exactWindowMissing"},
         {exactWindowRaiseFailed, "exactWindowRaiseFailed"},
         {timedOut, "timedOut"}});
}

// Absent failure: activated (frontmost, the exact window its focused main window).
struct SurfaceWindowActivationResult {
    std::optional<SurfaceWindowActivationFailure> failed;
    static SurfaceWindowActivationResult activated() { return {}; }
    bool isActivated() const { return !failed; }
    friend bool operator==(const SurfaceWindowActivationResult&, const SurfaceWindowActivationResult&) = default;
};

struct SurfaceDeliveryFallbackReason {
    enum class Kind {
        disabled,
        policy,
        resolverTargetMismatch,
        pendingSnapshotMismatch,
        cancelled,
        activation,
        resolver,
        resolverCapabilityMismatch,
        focus,
        preparedTarget,
    };
    Kind kind = Kind::disabled;
    std::optional<SurfaceDeliveryRoute> route;                // policy
    SurfaceWindowActivationFailure activation{};              // activation
    std::optional<AXSurfaceInputAbstentionReason> abstention; // resolver
    AXSurfaceInputFocusFailure focus;                         // focus
    PreparedTargetValidationFailure preparedTarget{};         // preparedTarget

    static SurfaceDeliveryFallbackReason of(Kind k) {
        SurfaceDeliveryFallbackReason reason;
        reason.kind = k;
        return reason;
    }
    static SurfaceDeliveryFallbackReason policyRoute(SurfaceDeliveryRoute r);
    static SurfaceDeliveryFallbackReason activationFailure(SurfaceWindowActivationFailure f);
    static SurfaceDeliveryFallbackReason resolverAbstention(AXSurfaceInputAbstentionReason r);
    static SurfaceDeliveryFallbackReason focusFailure(AXSurfaceInputFocusFailure f);
    static SurfaceDeliveryFallbackReason preparedTargetFailure(PreparedTargetValidationFailure f);

    friend bool operator==(const SurfaceDeliveryFallbackReason& a, const SurfaceDeliveryFallbackReason& b);
};
constexpr auto enumText(SurfaceDeliveryFallbackReason::Kind) {
    using enum SurfaceDeliveryFallbackReason::Kind;
    return std::to_array<EnumCase<SurfaceDeliveryFallbackReason::Kind>>(
        {{disabled, "disabled"},
         {policy, "policy"},
         {resolverTargetMismatch, "resolverTargetMismatch"},
         {pendingSnapshotMismatch, "pendingSnapshotMismatch"},
         {cancelled, "cancelled"},
         {activation, "activation"},
         {resolver, "resolver"},
         {resolverCapabilityMismatch, "resolverCapabilityMismatch"},
         {focus, "focus"},
         {preparedTarget, "preparedTarget"}});
}

struct SurfaceDeliveryFallback {
    SurfaceDeliveryTargetIdentity target;
    SurfaceDeliveryFallbackReason reason;
    std::optional<SurfaceResolverTelemetry> resolverTelemetry; // not part of the value

    friend bool operator==(const SurfaceDeliveryFallback& a, const SurfaceDeliveryFallback& b) {
        return a.target == b.target && a.reason == b.reason;
    }
};

struct SurfaceFocusReceipt {
    SurfaceDeliveryTargetIdentity target;
    std::optional<SurfaceResolverTelemetry> resolverTelemetry; // absent: focused by activation alone
    friend bool operator==(const SurfaceFocusReceipt&, const SurfaceFocusReceipt&) = default;
};

// focused(receipt) or failed(fallback).
using SurfaceFocusOutcome = std::variant<SurfaceFocusReceipt, SurfaceDeliveryFallback>;

} // namespace ostrel
