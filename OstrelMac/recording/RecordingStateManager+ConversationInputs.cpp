// A stored Quick Answer conversation continued from its history items: the prior-turn messages
// sent with the next question, and the turn records the conversation's view rebuilds from.

#include "recording/RecordingStateManager.h"

#include "history/HistoryStore.h"
#include "quickanswer/ConversationStore.h"
#include "runtime/Text.h"

#include <algorithm>

namespace ostrel {

namespace {

constexpr qsizetype kMaxPriorMessages = 12;

QList<HistoryItem> oldestFirst(QList<HistoryItem> items) {
    std::stable_sort(items.begin(), items.end(), [](const HistoryItem& a, const HistoryItem& b) {
        return a.timestampSeconds() < b.timestampSeconds();
    });
    return items;
}

bool isFailedQuickAnswerTurn(const HistoryItem& item) {
    if (item.type != HistoryItem::ItemType::qa) return false;
    return item.quickAnswerStatus == QuickAnswerHistoryStatus::failed || item.hasLegacyFailedAnswerText();
}

} // namespace

QList<QAAttentionHistoryMessage> RecordingStateManager::conversationHistory(const QList<HistoryItem>& items) {
    QList<HistoryItem> kept;
    for (const HistoryItem& item : items)
        if (!isFailedQuickAnswerTurn(item)) kept.append(item);
    QList<QAAttentionHistoryMessage> messages;
    for (const HistoryItem& item : oldestFirst(std::move(kept))) {
        messages.append({QStringLiteral("user"), item.displayQuestion()});
        if (item.answer && !item.answer->isEmpty()) messages.append({QStringLiteral("assistant"), *item.answer});
    }
    if (messages.size() > kMaxPriorMessages) messages = messages.mid(messages.size() - kMaxPriorMessages);
    return messages;
}

QList<QATurnRecord> RecordingStateManager::turnRecords(const QList<HistoryItem>& items, const HistoryStore& store) {
    QList<QATurnRecord> records;
    for (const HistoryItem& item : oldestFirst(items)) {
        QATurnRecord record;
        record.envelope = item.quickAnswerEnvelope();
        record.turnID = record.envelope && record.envelope->turnId ? *record.envelope->turnId : uuidUpper(item.id);
        record.question = item.displayQuestion();
        record.answer = item.answer.value_or(QString());
        if (record.envelope && record.envelope->evidenceItems)
            for (const QuickAnswerEvidenceItem& evidence : *record.envelope->evidenceItems)
                if (auto chip = materialChip(evidence, item, &store)) record.chips.append(std::move(*chip));
        record.itemId = item.id;
        records.append(std::move(record));
    }
    return records;
}

} // namespace ostrel
