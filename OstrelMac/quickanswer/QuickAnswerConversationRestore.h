#pragma once
// What a stored Quick Answer item yields when its conversation is rebuilt from history or the
// item is asked again: its effective context envelope, the chips of its stored evidence and the
// question to send. Main thread only (chips read the item's files).

#include "history/HistoryItem.h"
#include "quickanswer/QuickAnswerMaterialChip.h"

#include <QString>
#include <optional>
#include <utility>

namespace ostrel {

class HistoryStore;

// The stored envelope, else one made from the delivery record and the item (schema 1).
QuickAnswerContextEnvelope effectiveQuickAnswerContextEnvelope(const HistoryItem& item);

// A chip for a stored selected text or manual screenshot (other kinds make none). Its image is
// read only from a bare file name inside the item's folder of `historyStore`.
std::optional<QuickAnswerMaterialChip> restoredChip(const QuickAnswerEvidenceItem& evidence, const QUuid& itemID,
                                                    const HistoryStore* historyStore);

// The question to send again (an edited one when it is not blank) and the refined question,
// kept only while the stored raw question is absent or the one chosen.
std::pair<QString, std::optional<QString>> retryQuestion(const HistoryItem& item,
                                                         const std::optional<QString>& editedQuestion);

} // namespace ostrel
