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
    if (record.destination) {
        envelope.sessionId = record.destination->conversationID;
        envelope.conversationGroupId = record.destination->conversationGroupID;
    }
    const QString turnID = record.stored.value(QStringLiteral("turnID")).toString();
    envelope.turnId = turnID.isEmpty() ? uuidUpper(id) : turnID;
    envelope.rawQuestion = text;
    return envelope;
}

} // namespace ostrel
