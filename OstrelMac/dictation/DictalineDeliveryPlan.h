#pragma once
// How a dictation result is delivered: what kind of application receives it, the format its
// material blocks take and the switches that shape the composed text. A pure function of the
// turn's focus snapshot, its materials and the render mode in force.

#include "backend/DLMaterial.h"
#include "delivery/FocusSnapshot.h"
#include "dictation/DictalineDeliveryRenderMode.h"
#include "dictation/DictalineTargetCapability.h"
#include "runtime/json/EnumText.h"

#include <QList>
#include <QString>
#include <array>
#include <optional>

namespace ostrel {

enum class DictalineDeliveryRoute { chat, aiInput, editor, widgetFallback };

constexpr auto enumText(DictalineDeliveryRoute) {
    using enum DictalineDeliveryRoute;
    return std::to_array<EnumCase<DictalineDeliveryRoute>>(
        {{chat, "chat"}, {aiInput, "aiInput"}, {editor, "editor"}, {widgetFallback, "widgetFallback"}});
}

struct DictalineTargetDetection {
    DictalineTargetCapability capability = DictalineTargetCapability::plain;
    DictalineTargetDetectionReason reason = DictalineTargetDetectionReason::unknown;
    bool supportsNativeFileReferences = false;

    friend bool operator==(const DictalineTargetDetection&, const DictalineTargetDetection&) = default;
};

struct DictalineDeliveryPlan {
    DictalineDeliveryRoute route = DictalineDeliveryRoute::widgetFallback;
    std::optional<QString> targetBundleID;
    DictalineTargetCapability targetCapability = DictalineTargetCapability::plain;
    // Kept even when the render mode forces another capability.
    DictalineTargetDetectionReason detectionReason = DictalineTargetDetectionReason::unknown;
    bool includesSourceLabels = false;
    bool supportsNativeFileReferences = false;
    bool includesImages = false;

    friend bool operator==(const DictalineDeliveryPlan&, const DictalineDeliveryPlan&) = default;

    // Reads the render mode in force.
    static DictalineDeliveryPlan make(const std::optional<FocusSnapshot>& focus, const QList<DLMaterial>& materials);
    static DictalineDeliveryPlan make(const std::optional<FocusSnapshot>& focus, const QList<DLMaterial>& materials,
                                      DictalineDeliveryRenderMode mode);

    // Also used on a retry, where only the release target's bundle identifier is known. Linux
    // program names answer as the bundle identifiers they stand for.
    static DictalineTargetDetection capabilityFromHost(const std::optional<QString>& bundleID,
                                                       const std::optional<QString>& appName);
};

} // namespace ostrel
