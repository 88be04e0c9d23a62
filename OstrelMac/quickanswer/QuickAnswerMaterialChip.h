#pragma once
// One material an answer was built from, as a chip under the answer: what it was, a preview, and
// whether the answer used it.

#include "backend/QAPointCodable.h"

#include <QString>
#include <optional>

namespace ostrel {

enum class ChipUsageState { pending, used, notUsed };

struct QuickAnswerMaterialChip {
    QString id;
    QString label;
    QuickAnswerAttentionMaterialKind kind = QuickAnswerAttentionMaterialKind::selectedText;
    std::optional<QString> imageBase64; // standard base64
    std::optional<QString> textPreview;
    ChipUsageState usage = ChipUsageState::pending;

    friend bool operator==(const QuickAnswerMaterialChip&, const QuickAnswerMaterialChip&) = default;
};

} // namespace ostrel
