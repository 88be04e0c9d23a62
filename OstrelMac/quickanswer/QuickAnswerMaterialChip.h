#pragma once
// One material an answer was built from, as a chip under the question: what it was, a preview,
// and whether the answer used it; and how the chips of a question are made from the attention
// context it was sent with.

#include "backend/QAPointCodable.h"
#include "backend/QuickAnswerAttentionEvidence.h"
#include "backend/QuickAnswerAttentionTurnRequest.h"

#include <QList>
#include <QMap>
#include <QString>
#include <optional>

namespace ostrel {

enum class ChipUsageState { pending, used, notUsed };
constexpr auto enumText(ChipUsageState) {
    using enum ChipUsageState;
    return std::to_array<EnumCase<ChipUsageState>>({{pending, "pending"}, {used, "used"}, {notUsed, "notUsed"}});
}

struct QuickAnswerMaterialChip {
    QString id;
    QString label;
    QuickAnswerAttentionMaterialKind kind = QuickAnswerAttentionMaterialKind::selectedText;
    std::optional<QString> imageBase64; // standard base64
    std::optional<QString> textPreview;
    ChipUsageState usage = ChipUsageState::pending;

    // None for an active-window frame, and for a gaze frame without its frame, its gaze hint or
    // a crop that can be made.
    static std::optional<QuickAnswerMaterialChip> make(const QuickAnswerAttentionMaterial& material,
                                                       const QuickAnswerAttentionBundle& bundle);
    static std::optional<QuickAnswerMaterialChip> make(const QuickAnswerAttentionMaterial& material,
                                                       const QuickAnswerAttentionTurnRequest& turnRequest);
    static std::optional<QuickAnswerMaterialChip> make(const QuickAnswerAttentionMaterial& material,
                                                       const QMap<QString, QuickAnswerFrame>& frames,
                                                       const QList<QString>& activeMaterialIds);

    friend bool operator==(const QuickAnswerMaterialChip&, const QuickAnswerMaterialChip&) = default;
};

// The chips of every material in order; materials without a chip are left out.
QList<QuickAnswerMaterialChip> materialChips(const QuickAnswerAttentionBundle& bundle);
QList<QuickAnswerMaterialChip> materialChips(const QuickAnswerAttentionTurnRequest& turnRequest);

} // namespace ostrel
