// What a restored Quick Answer turn shows of its stored evidence: one chip per selected text or
// manual screenshot, with the screenshot read back from the item's folder.

#include "recording/RecordingStateManager.h"

#include "foundation/Loc.h"
#include "foundation/StoreFolder.h"
#include "history/HistoryStore.h"
#include "runtime/AppPaths.h"

#include <QDir>

namespace ostrel {

namespace {

std::optional<QuickAnswerAttentionMaterialKind> evidenceKind(const QuickAnswerEvidenceItem& evidence) {
    return evidence.kind ? fromString<QuickAnswerAttentionMaterialKind>(*evidence.kind) : std::nullopt;
}

QuickAnswerMaterialChip chipOf(const QuickAnswerEvidenceItem& evidence, QuickAnswerAttentionMaterialKind kind,
                               const QUuid& itemID, const HistoryStore* store) {
    QuickAnswerMaterialChip chip;
    chip.id = evidence.id;
    chip.kind = kind;
    chip.label = evidence.label.value_or(Loc::shared().t(kind == QuickAnswerAttentionMaterialKind::selectedText
                                                             ? QStringLiteral("qa.chip.selectedText")
                                                             : QStringLiteral("qa.chip.screenshot")));
    // The stored name is outside input: only a name inside the item's folder is read.
    if (const auto path = evidence.imageFilename && store
                              ? AppPaths::joinBare(store->itemFolder(itemID), *evidence.imageFilename)
                              : std::nullopt) {
        const RegularFileReader::Result read =
            readStoredFile(*path, QStringLiteral("history item"), HistoryStore::kMaxImageBytes);
        if (read.ok()) chip.imageBase64 = QString::fromLatin1(read.bytes.toBase64());
    }
    chip.textPreview = evidence.textPreview;
    chip.usage = evidence.isUsed.value_or(false) ? ChipUsageState::used : ChipUsageState::notUsed;
    return chip;
}

} // namespace

std::optional<QuickAnswerMaterialChip> RecordingStateManager::quickAnswerChip(const QuickAnswerEvidenceItem& evidence,
                                                                              const QUuid& itemID,
                                                                              const HistoryStore* store) {
    const std::optional<QuickAnswerAttentionMaterialKind> kind = evidenceKind(evidence);
    if (kind != QuickAnswerAttentionMaterialKind::selectedText &&
        kind != QuickAnswerAttentionMaterialKind::manualScreenshot)
        return std::nullopt;
    return chipOf(evidence, *kind, itemID, store);
}

std::optional<QuickAnswerMaterialChip> RecordingStateManager::materialChip(const QuickAnswerEvidenceItem& evidence,
                                                                           const HistoryItem& item,
                                                                           const HistoryStore* store) {
    const std::optional<QuickAnswerAttentionMaterialKind> kind = evidenceKind(evidence);
    if (!kind) return std::nullopt;
    return chipOf(evidence, *kind, item.id, store);
}

QList<QuickAnswerMaterialChip> RecordingStateManager::quickAnswerChips(const HistoryItem& item,
                                                                       const HistoryStore* store) {
    QList<QuickAnswerMaterialChip> chips;
    if (!item.quickAnswerContextEnvelope) return chips;
    for (const QuickAnswerEvidenceItem& evidence :
         item.quickAnswerContextEnvelope->evidenceItems.value_or(QList<QuickAnswerEvidenceItem>()))
        if (auto chip = quickAnswerChip(evidence, item.id, store)) chips.append(*chip);
    return chips;
}

} // namespace ostrel
