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

SurfaceDeliveryFallbackReason SurfaceDeliveryFallbackReason::policyRoute(SurfaceDeliveryRoute r) {
    auto reason = of(Kind::policy);
    reason.route = std::move(r);
    return reason;
}

SurfaceDeliveryFallbackReason SurfaceDeliveryFallbackReason::activationFailure(SurfaceWindowActivationFailure f) {
    auto reason = of(Kind::activation);
    reason.activation = f;
    return reason;
}

SurfaceDeliveryFallbackReason SurfaceDeliveryFallbackReason::resolverAbstention(AXSurfaceInputAbstentionReason r) {
    auto reason = of(Kind::resolver);
    reason.abstention = std::move(r);
    return reason;
}

SurfaceDeliveryFallbackReason SurfaceDeliveryFallbackReason::focusFailure(AXSurfaceInputFocusFailure f) {
    auto reason = of(Kind::focus);
    reason.focus = f;
    return reason;
}

SurfaceDeliveryFallbackReason SurfaceDeliveryFallbackReason::preparedTargetFailure(PreparedTargetValidationFailure f) {
    auto reason = of(Kind::preparedTarget);
    reason.preparedTarget = f;
    return reason;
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
