#include "delivery/DictalinePreparedTurnResult.h"

#include "runtime/Text.h"

#include <algorithm>

namespace ostrel {

QString DictalinePreparedTurnResult::textForInjection(const RenderProfile& profile) const {
    if (usesClassicFormatting || profile == composedProfile || materials.isEmpty()) return composedText;
    QList<DLMaterial> kept;
    for (const DLMaterial& m : materials) {
        if (m.type.kind == DLMaterialType::Kind::ocrText) continue;
        if (!activeMaterialIDs.isEmpty() && !activeMaterialIDs.contains(uuidUpper(m.id))) continue;
        kept.append(m);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const DLMaterial& a, const DLMaterial& b) {
        if (a.capturedAt != b.capturedAt) return a.capturedAt < b.capturedAt;
        return uuidUpper(a.id) < uuidUpper(b.id);
    });
    const QList<QString> blocks =
        renderMaterials && !kept.isEmpty() ? renderMaterials(kept, profile) : QList<QString>();
    if (blocks.isEmpty()) return displayText;
    const QString joined = blocks.join(QStringLiteral("\n\n"));
    const QString trimmed = trimmedWhitespaceAndNewlines(displayText);
    return trimmed.isEmpty() ? joined : trimmed + QStringLiteral("\n\n") + joined;
}

DictalineDispatchEvidence deriveDispatchEvidence(const QString& outcome, const DictalineInjectionDispatch& dispatch,
                                                 const QString& textForInjection, qint64 expectedImages) {
    using enum DictalineDispatchEvidence;
    const TextInjector::DeliveryResult& d = dispatch.delivery;
    const bool hasText = !trimmedWhitespaceAndNewlines(textForInjection).isEmpty();
    if (!hasText && expectedImages < 1) return none;
    const bool textFailed = d.textResult == TextInjector::InjectionResult::none;
    if (textFailed && d.imagesSucceeded < 1) return failed;
    const bool shortOfStrong = d.imagesStronglyConfirmed < expectedImages;
    const bool degraded = (hasText && textFailed) || d.imagesSucceeded < expectedImages ||
                          (d.imagesAttempted > 0 && d.imagesSucceeded < d.imagesAttempted) ||
                          d.imagesWeaklyConsumed > 0 || outcome == QLatin1String("widget_fallback") ||
                          outcome == QLatin1String("target_drift_fallback") || outcome == QLatin1String("no_target");
    if (dispatch.branch == DictalineInjectionDispatch::Branch::localTextView)
        return degraded || shortOfStrong ? partial : strong;
    return degraded ? partial : dispatched;
}

} // namespace ostrel
