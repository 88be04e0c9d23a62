#include "quickanswer/QuickAnswerMaterialChip.h"

#include "gaze/GazeCenteredCrop.h"
#include "quickanswer/QuickAnswerSwitches.h"
#include "runtime/Text.h"

namespace ostrel {

std::optional<QuickAnswerMaterialChip> QuickAnswerMaterialChip::make(const QuickAnswerAttentionMaterial& material,
                                                                     const QMap<QString, QuickAnswerFrame>& frames,
                                                                     const QList<QString>& activeMaterialIds) {
    using Kind = QuickAnswerAttentionMaterialKind;
    QuickAnswerMaterialChip chip;
    const auto frame = [&]() -> const QuickAnswerFrame* {
        if (!material.frameId) return nullptr;
        const auto it = frames.constFind(*material.frameId);
        return it == frames.cend() ? nullptr : &*it;
    };
    switch (material.kind) {
    case Kind::selectedText:
    case Kind::manualScreenshot:
        if (const QuickAnswerFrame* f = frame()) chip.imageBase64 = f->imageBase64;
        break;
    case Kind::gazeFrame: {
        const QuickAnswerFrame* f = frame();
        if (!f || !material.gazeHint) return std::nullopt;
        const CGPoint center{material.gazeHint->centerNorm.x, material.gazeHint->centerNorm.y};
        const std::optional<GazeCenteredCrop> crop = makeGazeCenteredCropJPEG(*f, center, {0.62, 0.58}, {520, 420});
        if (!crop) return std::nullopt;
        chip.imageBase64 = QString::fromLatin1(crop->jpeg.toBase64());
        break;
    }
    case Kind::activeWindowFrame:
        return std::nullopt;
    }
    if (material.text) chip.textPreview = graphemePrefix(trimmedWhitespaceAndNewlines(*material.text), 120);
    chip.id = material.id;
    chip.label = material.label;
    chip.kind = material.kind;
    if (material.kind == Kind::gazeFrame)
        chip.usage = ChipUsageState::used;
    else if (qaMultiSelectionMaterialsEnabled())
        chip.usage = ChipUsageState::pending;
    else
        chip.usage = activeMaterialIds.contains(material.id) ? ChipUsageState::used : ChipUsageState::notUsed;
    return chip;
}

std::optional<QuickAnswerMaterialChip> QuickAnswerMaterialChip::make(const QuickAnswerAttentionMaterial& material,
                                                                     const QuickAnswerAttentionBundle& bundle) {
    return make(material, bundle.frames, bundle.activeMaterialIds);
}

std::optional<QuickAnswerMaterialChip>
QuickAnswerMaterialChip::make(const QuickAnswerAttentionMaterial& material,
                              const QuickAnswerAttentionTurnRequest& turnRequest) {
    return make(material, turnRequest.capture.frames, turnRequest.capture.activeMaterialIds);
}

QList<QuickAnswerMaterialChip> materialChips(const QuickAnswerAttentionBundle& bundle) {
    QList<QuickAnswerMaterialChip> chips;
    for (const QuickAnswerAttentionMaterial& material : bundle.materials)
        if (auto chip = QuickAnswerMaterialChip::make(material, bundle)) chips.append(*chip);
    return chips;
}

QList<QuickAnswerMaterialChip> materialChips(const QuickAnswerAttentionTurnRequest& turnRequest) {
    QList<QuickAnswerMaterialChip> chips;
    for (const QuickAnswerAttentionMaterial& material : turnRequest.capture.materials)
        if (auto chip = QuickAnswerMaterialChip::make(material, turnRequest)) chips.append(*chip);
    return chips;
}

} // namespace ostrel
