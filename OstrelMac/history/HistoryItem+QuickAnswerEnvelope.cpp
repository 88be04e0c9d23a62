// The effective context envelope of a Quick Answer item: items of earlier builds kept only the
// delivery record, from which the conversation and turn are rebuilt.

#include "history/HistoryItem.h"

#include "runtime/Text.h"

namespace ostrel {

std::optional<QuickAnswerContextEnvelope> HistoryItem::quickAnswerEnvelope() const {
    if (quickAnswerContextEnvelope) return *quickAnswerContextEnvelope;
    if (!quickAnswerDelivery) return std::nullopt;
    const QuickAnswerDeliveryRecord& record = *quickAnswerDelivery;
    QuickAnswerContextEnvelope envelope;
    envelope.schemaVersion = 1;
    envelope.sessionId = record.destination.conversationID;
    envelope.conversationGroupId = record.destination.conversationGroupID;
    envelope.turnId = record.turnID.isEmpty() ? uuidUpper(id) : record.turnID;
    envelope.rawQuestion = text;
    return envelope;
}

} // namespace ostrel
