#include "dictation/DictalineDeliveryRenderMode.h"

#include "runtime/Environment.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"

namespace ostrel {

namespace {

QString normalised(const QString& text) { return trimmedWhitespaceAndNewlines(text).toLower(); }

std::optional<DictalineDeliveryRenderMode> renderModeFrom(const QString& text) {
    if (text == QLatin1String("adaptive")) return DictalineDeliveryRenderMode::detailed_context;
    return fromString<DictalineDeliveryRenderMode>(text);
}

// The environment's value when it names a mode, else the stored one, else `fallback`.
template <class Mode, class Parse>
Mode readMode(const char* variable, const char* key, Mode fallback, Parse parse) {
    if (const auto env = Environment::shared().value(QString::fromLatin1(variable))) {
        const QString value = normalised(*env);
        if (!value.isEmpty())
            if (const auto mode = parse(value)) return *mode;
    }
    const auto stored = UserDefaults::standard().stringForKey(QString::fromLatin1(key));
    if (!stored) return fallback;
    return parse(normalised(*stored)).value_or(fallback);
}

} // namespace

DictalineDeliveryRenderMode currentDeliveryRenderMode() {
    return readMode("OSTREL_RENDER_MODE", "dictaline.deliveryRenderMode", DictalineDeliveryRenderMode::clean_context,
                    renderModeFrom);
}

std::optional<DictalineTargetCapability> forcedTargetCapability(DictalineDeliveryRenderMode mode) {
    switch (mode) {
    case DictalineDeliveryRenderMode::simple_stack:
        return DictalineTargetCapability::bare;
    case DictalineDeliveryRenderMode::always_xml:
        return DictalineTargetCapability::llm;
    case DictalineDeliveryRenderMode::always_markdown:
        return DictalineTargetCapability::markdown;
    case DictalineDeliveryRenderMode::always_plain:
        return DictalineTargetCapability::plain;
    case DictalineDeliveryRenderMode::adaptive:
    case DictalineDeliveryRenderMode::clean_context:
    case DictalineDeliveryRenderMode::detailed_context:
    case DictalineDeliveryRenderMode::smart_reference:
        return std::nullopt;
    }
    return std::nullopt;
}

bool includesSourceLabels(DictalineDeliveryRenderMode mode) {
    return mode != DictalineDeliveryRenderMode::simple_stack && mode != DictalineDeliveryRenderMode::clean_context;
}

DictalinePolishMode currentPolishMode() {
    return readMode("OSTREL_POLISH_MODE", "dictaline.polishMode", DictalinePolishMode::automatic,
                    [](const QString& text) { return fromString<DictalinePolishMode>(text); });
}

} // namespace ostrel
