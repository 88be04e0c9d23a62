#pragma once
// What the surface delivery's focus ladder asks of an input resolver: writing the focus
// attribute of a resolved input, and the press action the input declares. Every answer is a
// value; none of these operations throws.

#include "delivery/AXSurfaceInputModel.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

namespace ostrel {

enum class SurfaceSemanticFocusAction { press, raiseThenPress };
// "press", "raise_then_press".
QString rawValue(SurfaceSemanticFocusAction action);

struct SurfaceSemanticFocusActionAvailability {
    enum class Kind { declared, unavailable, notDeclared };
    Kind kind = Kind::notDeclared;
    std::optional<SurfaceSemanticFocusAction> action;  // with declared
    std::optional<AXSurfaceInputFocusFailure> failure; // with unavailable

    static SurfaceSemanticFocusActionAvailability declared(SurfaceSemanticFocusAction a) {
        return {Kind::declared, a, std::nullopt};
    }
    static SurfaceSemanticFocusActionAvailability unavailable(AXSurfaceInputFocusFailure f) {
        return {Kind::unavailable, std::nullopt, f};
    }
    static SurfaceSemanticFocusActionAvailability notDeclared() { return {}; }
    friend bool operator==(const SurfaceSemanticFocusActionAvailability&,
                           const SurfaceSemanticFocusActionAvailability&) = default;
};

// Absent failure means performed.
struct SurfaceSemanticFocusActionResult {
    std::optional<AXSurfaceInputFocusFailure> failed;
    bool isPerformed() const { return !failed; }
    friend bool operator==(const SurfaceSemanticFocusActionResult&, const SurfaceSemanticFocusActionResult&) = default;
};

using ShouldCancel = std::function<bool()>;

class SurfaceFocusAttributeWriting {
public:
    virtual ~SurfaceFocusAttributeWriting() = default;
    virtual QCoro::Task<AXSurfaceInputFocusResult> writeFocusAttribute(AXSurfaceInputResolution resolution,
                                                                       ShouldCancel shouldCancel) = 0;
};

class SurfaceSemanticFocusActing {
public:
    virtual ~SurfaceSemanticFocusActing() = default;
    virtual QCoro::Task<SurfaceSemanticFocusActionAvailability>
    declaredFocusAction(AXSurfaceInputResolution resolution) = 0;
    virtual QCoro::Task<SurfaceSemanticFocusActionResult> performFocusAction(SurfaceSemanticFocusAction action,
                                                                             AXSurfaceInputResolution resolution) = 0;
};

} // namespace ostrel
