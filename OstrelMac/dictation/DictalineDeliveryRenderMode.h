#pragma once
// The two dictation output modes: how a turn's materials are rendered beside the transcript, and
// how much the backend may polish the transcript. Both are read fresh on every use; the
// environment variable wins over the stored setting so a developer can pin a mode for one launch.

#include "dictation/DictalineTargetCapability.h"
#include "runtime/json/EnumText.h"

#include <array>
#include <optional>

namespace ostrel {

enum class DictalineDeliveryRenderMode {
    adaptive,
    simple_stack,
    clean_context,
    detailed_context,
    always_xml,
    always_markdown,
    always_plain,
    smart_reference,
};

constexpr auto enumText(DictalineDeliveryRenderMode) {
    using enum DictalineDeliveryRenderMode;
    return std::to_array<EnumCase<DictalineDeliveryRenderMode>>({
        {adaptive, "adaptive"},
        {simple_stack, "simple_stack"},
        {clean_context, "clean_context"},
        {detailed_context, "detailed_context"},
        {always_xml, "always_xml"},
        {always_markdown, "always_markdown"},
        {always_plain, "always_plain"},
        {smart_reference, "smart_reference"},
    });
}

// The mode in force: OSTREL_RENDER_MODE, then "dictaline.deliveryRenderMode", else clean_context.
// Never adaptive: that older stored value reads as detailed_context.
DictalineDeliveryRenderMode currentDeliveryRenderMode();

// The capability the mode imposes on every target; nullopt keeps the detected one.
std::optional<DictalineTargetCapability> forcedTargetCapability(DictalineDeliveryRenderMode mode);

// Whether material blocks name their sources.
bool includesSourceLabels(DictalineDeliveryRenderMode mode);

enum class DictalinePolishMode { faithful, polished, automatic };

constexpr auto enumText(DictalinePolishMode) {
    using enum DictalinePolishMode;
    return std::to_array<EnumCase<DictalinePolishMode>>(
        {{faithful, "faithful"}, {polished, "polished"}, {automatic, "auto"}});
}

// The mode in force: OSTREL_POLISH_MODE, then "dictaline.polishMode", else auto.
DictalinePolishMode currentPolishMode();

} // namespace ostrel
