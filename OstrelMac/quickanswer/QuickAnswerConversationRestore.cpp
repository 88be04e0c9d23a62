#include "quickanswer/QuickAnswerConversationRestore.h"

#include "history/HistoryStore.h"
#include "runtime/AppPaths.h"
#include "runtime/Text.h"

#include <QFile>

namespace ostrel {

QuickAnswerContextEnvelope effectiveQuickAnswerContextEnvelope(const HistoryItem& item) {
    if (item.quickAnswerContextEnvelope) return *item.quickAnswerContextEnvelope;
    QuickAnswerContextEnvelope envelope;
    envelope.schemaVersion = 1;
    if (item.quickAnswerDelivery) {
        envelope.sessionId = item.quickAnswerDelivery->destination.conversationID;
        envelope.conversationGroupId = item.quickAnswerDelivery->destination.conversationGroupID;
        envelope.turnId = item.quickAnswerDelivery->turnID;
    } else {
        envelope.turnId = uuidUpper(item.id);
    }
    envelope.rawQuestion = item.text;
    envelope.selectedText = item.selectedText;
    return envelope;
}

std::optional<QuickAnswerMaterialChip> restoredChip(const QuickAnswerEvidenceItem& evidence, const QUuid& itemID,
                                                    const HistoryStore* historyStore) {
    const std::optional<QuickAnswerAttentionMaterialKind> kind =
        evidence.kind ? fromString<QuickAnswerAttentionMaterialKind>(*evidence.kind) : std::nullopt;
    if (kind != QuickAnswerAttentionMaterialKind::selectedText &&
        kind != QuickAnswerAttentionMaterialKind::manualScreenshot)
        return std::nullopt;
    QuickAnswerMaterialChip chip;
    chip.id = evidence.id;
    chip.label = evidence.label.value_or(evidence.id);
    chip.kind = *kind;
    // The stored name is outside input: a separator, ".", ".." or an absolute path is never
    // joined, so nothing outside the item's folder is read.
    if (evidence.imageFilename && historyStore)
        if (const auto path = AppPaths::joinBare(historyStore->itemFolder(itemID), *evidence.imageFilename)) {
            QFile file(*path);
            if (file.open(QIODevice::ReadOnly)) chip.imageBase64 = QString::fromLatin1(file.readAll().toBase64());
        }
    chip.textPreview = evidence.textPreview;
    chip.usage = evidence.isUsed.value_or(false) ? ChipUsageState::used : ChipUsageState::notUsed;
    return chip;
}

std::pair<QString, std::optional<QString>> retryQuestion(const HistoryItem& item,
                                                         const std::optional<QString>& editedQuestion) {
    if (const QString edited = trimmedWhitespaceAndNewlines(editedQuestion); !edited.isEmpty())
        return {edited, std::nullopt};
    const std::optional<QuickAnswerContextEnvelope>& envelope = item.quickAnswerContextEnvelope;
    QString question;
    if (!trimmedWhitespaceAndNewlines(item.text).isEmpty())
        question = item.text;
    else if (envelope && envelope->rawQuestion)
        question = *envelope->rawQuestion;
    std::optional<QString> refined;
    if (envelope && (!envelope->rawQuestion || *envelope->rawQuestion == question)) refined = envelope->refinedQuestion;
    return {question, refined};
}

} // namespace ostrel
