#pragma once
// Why a delivery into an already prepared (raised and focused) surface stopped early.

#include "delivery/AXSurfaceInputModel.h"

#include <optional>

namespace ostrel {

// Why a prepared target is no longer usable.
enum class PreparedTargetValidationFailure {
    processMissing,
    processIdentityMismatch,
    targetNotFrontmost,
    exactWindowMissing,
    exactWindowNotFocused,
};

struct PreparedInjectionInterruption {
    enum class Kind { preparedTarget, focus, cancelled };
    Kind kind = Kind::cancelled;
    std::optional<PreparedTargetValidationFailure> targetFailure; // preparedTarget only
    std::optional<AXSurfaceInputFocusFailure> focusFailure;       // focus only

    static PreparedInjectionInterruption preparedTarget(PreparedTargetValidationFailure f) {
        return {Kind::preparedTarget, f, std::nullopt};
    }
    static PreparedInjectionInterruption focus(AXSurfaceInputFocusFailure f) { return {Kind::focus, std::nullopt, f}; }
    static PreparedInjectionInterruption cancelled() { return {}; }

    friend bool operator==(const PreparedInjectionInterruption&, const PreparedInjectionInterruption&) = default;
};

} // namespace ostrel
