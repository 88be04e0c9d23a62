#include "delivery/SurfaceDeliveryModel.h"

#include <algorithm>

namespace ostrel {

SurfaceResolverRetrySchedule::SurfaceResolverRetrySchedule(std::vector<qint64> delays) : delays_(std::move(delays)) {
    for (qint64& d : delays_) d = std::max<qint64>(0, d);
    std::sort(delays_.begin(), delays_.end());
    if (delays_.empty()) delays_.push_back(0);
}

const SurfaceResolverRetrySchedule& SurfaceResolverRetrySchedule::standard() {
    static const SurfaceResolverRetrySchedule schedule({180, 400, 800});
    return schedule;
}

namespace {

// One case with its value set.
template <class Member, class Value>
SurfaceDeliveryFallbackReason reasonWith(SurfaceDeliveryFallbackReason::Kind kind,
                                         Member SurfaceDeliveryFallbackReason::*member, Value value) {
    auto reason = SurfaceDeliveryFallbackReason::of(kind);
    reason.*member = std::move(value);
    return reason;
}

} // namespace

SurfaceDeliveryFallbackReason SurfaceDeliveryFallbackReason::policyRoute(SurfaceDeliveryRoute r) {
    return reasonWith(Kind::policy, &SurfaceDeliveryFallbackReason::route, std::optional(std::move(r)));
}

SurfaceDeliveryFallbackReason SurfaceDeliveryFallbackReason::activationFailure(SurfaceWindowActivationFailure f) {
    return reasonWith(Kind::activation, &SurfaceDeliveryFallbackReason::activation, f);
}

SurfaceDeliveryFallbackReason SurfaceDeliveryFallbackReason::resolverAbstention(AXSurfaceInputAbstentionReason r) {
    return reasonWith(Kind::resolver, &SurfaceDeliveryFallbackReason::abstention, std::optional(std::move(r)));
}

SurfaceDeliveryFallbackReason SurfaceDeliveryFallbackReason::focusFailure(AXSurfaceInputFocusFailure f) {
    return reasonWith(Kind::focus, &SurfaceDeliveryFallbackReason::focus, f);
}

SurfaceDeliveryFallbackReason SurfaceDeliveryFallbackReason::preparedTargetFailure(PreparedTargetValidationFailure f) {
    return reasonWith(Kind::preparedTarget, &SurfaceDeliveryFallbackReason::preparedTarget, f);
}

bool operator==(const SurfaceDeliveryFallbackReason& a, const SurfaceDeliveryFallbackReason& b) {
    if (a.kind != b.kind) return false;
    using Kind = SurfaceDeliveryFallbackReason::Kind;
    switch (a.kind) {
    case Kind::policy:
        return a.route == b.route;
    case Kind::activation:
        return a.activation == b.activation;
    case Kind::resolver:
        return a.abstention == b.abstention;
    case Kind::focus:
        return a.focus == b.focus;
    case Kind::preparedTarget:
        return a.preparedTarget == b.preparedTarget;
    default:
        return true;
    }
}

} // namespace ostrel
