#include "quickanswer/QuickAnswerConversationRestore.h"

#include "foundation/StoreFolder.h"
#include "history/HistoryStore.h"
#include "providers/QuickAnswerConversationBindingStore.h"
#include "quickanswer/QAStreamViewModel.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "runtime/AppPaths.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"

#include <algorithm>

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
            const RegularFileReader::Result read =
                readStoredFile(*path, QStringLiteral("history item"), HistoryStore::kMaxImageBytes);
            if (read.ok()) chip.imageBase64 = QString::fromLatin1(read.bytes.toBase64());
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

namespace {

// The selection a stored turn was answered with: the record's actual one, else the one it was
// sent with, else the stored envelope's answer model.
std::optional<QuickAnswerModelSelection> recordSelection(const HistoryItem& item) {
    if (const auto& record = item.quickAnswerDelivery) {
        if (record->actualSelection) return record->actualSelection;
        if (record->destination.selection) return record->destination.selection;
    }
    return std::nullopt;
}

std::optional<QuickAnswerModelSelection> recordedSelection(const HistoryItem& item) {
    if (auto selection = recordSelection(item)) return selection;
    if (const auto& envelope = item.quickAnswerContextEnvelope)
        return QuickAnswerModelSelection::parse(envelope->answerModel);
    return std::nullopt;
}

} // namespace

std::shared_ptr<QuickAnswerConversationViewModel>
QuickAnswerConversationViewModel::restore(const QList<HistoryItem>& items, const HistoryStore* historyStore) {
    QList<HistoryItem> kept;
    for (const HistoryItem& item : items)
        if (item.type == HistoryItem::ItemType::qa) kept.append(item);
    std::stable_sort(kept.begin(), kept.end(), [](const HistoryItem& a, const HistoryItem& b) {
        return a.timestampSeconds() < b.timestampSeconds();
    });
    const bool restorable = std::any_of(kept.cbegin(), kept.cend(), [](const HistoryItem& item) {
        return item.quickAnswerContextEnvelope || item.quickAnswerDelivery;
    });
    if (!restorable) return nullptr;

    std::optional<QuickAnswerModelSelection> newestSelection;
    for (const HistoryItem& item : std::as_const(kept))
        if (auto selection = recordedSelection(item)) newestSelection = std::move(selection);
    const QuickAnswerModelSelection initialSelection =
        newestSelection.value_or(QuickAnswerModelSelection::placeholder());
    const QuickAnswerModelMode initialMode =
        newestSelection ? QuickAnswerModelMode::manual : QuickAnswerModelMode::automatic;

    UserDefaults& defaults = UserDefaults::standard();
    auto viewModel = std::make_shared<QuickAnswerConversationViewModel>(
        kept.first().quickAnswerConversationKey(), QStringList(), initialSelection, initialMode, defaults);

    const HistoryItem& newest = kept.last();
    const std::optional<QuickAnswerDeliveryRecord>& newestRecord = newest.quickAnswerDelivery;
    if (newestRecord && newestRecord->destination.title)
        viewModel->setPreferredDestinationTitle(*newestRecord->destination.title);
    else
        viewModel->setPreferredDestinationTitle(kept.first().displayQuestion());

    if (newestRecord) {
        const std::optional<QString> session = newestRecord->providerSessionID
                                                   ? newestRecord->providerSessionID
                                                   : newestRecord->destination.existingSessionID;
        if (session) {
            viewModel->recordProviderSession(*session, std::nullopt);
            const QuickAnswerModelSelection selection = viewModel->modelSelection.get();
            QuickAnswerConversationBindingStore::record(
                *session, {viewModel->sessionId.get()}, viewModel->approvalMode.get(), selection.providerID,
                std::nullopt, selection, newestRecord->destination.workspacePath, defaults);
        }
    }

    for (const HistoryItem& item : std::as_const(kept)) {
        const QuickAnswerContextEnvelope envelope = effectiveQuickAnswerContextEnvelope(item);
        auto stream = std::make_shared<QAStreamViewModel>();
        const bool failedWithoutStatus = !item.quickAnswerStatus && item.isFailedQuickAnswer();
        stream->complete(failedWithoutStatus ? QString() : item.answer.value_or(QString()));
        stream->deliveryRecord.set(item.quickAnswerDelivery.toOptional());
        std::optional<QuickAnswerFailureRecord> failure = item.quickAnswerFailure.toOptional();
        if (!failure && item.quickAnswerDelivery) failure = item.quickAnswerDelivery->failure;
        stream->restoredDeliveryFailure.set(failure);
        stream->restoredDeliveryStatusKey.set(item.quickAnswerDeliveryStatusKey());
        stream->previousDeliveryAttempts.set(
            item.quickAnswerDeliveryAttempts.value_or(QList<QuickAnswerDeliveryAttempt>()));

        const QString turnID = envelope.turnId.value_or(uuidUpper(item.id));
        QList<QuickAnswerMaterialChip> chips;
        if (envelope.evidenceItems)
            for (const QuickAnswerEvidenceItem& evidence : *envelope.evidenceItems)
                if (auto chip = restoredChip(evidence, item.id, historyStore)) chips.append(std::move(*chip));
        std::optional<QuickAnswerAnswerAttribution> attribution;
        if (auto selection = recordSelection(item))
            attribution = QuickAnswerAnswerAttribution{*selection, std::nullopt};
        else if (auto parsed = QuickAnswerModelSelection::parse(envelope.answerModel))
            attribution = QuickAnswerAnswerAttribution{*parsed, std::nullopt};
        // Replaces a turn of the same id in place and redraws the conversation when the turn's
        // delivery record changes later.
        viewModel->appendTurn(turnID, item.displayQuestion(), std::move(stream), std::move(chips),
                              std::move(attribution), false);
    }
    viewModel->stopStreaming();
    return viewModel;
}

} // namespace ostrel
