// How the turn code records what happens to a turn after its item was added.

#include "history/HistoryStore.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"

#include <QDir>

namespace ostrel {

namespace {

// A Quick Answer's envelope without the image `name` of the item's folder, as it reads when
// that image was never written.
void dropUnwrittenFile(QuickAnswerContextEnvelope& envelope, const QString& name) {
    if (envelope.activeWindowFramePath == name) envelope.activeWindowFramePath.reset();
    if (envelope.evidenceItems)
        for (QuickAnswerEvidenceItem& item : *envelope.evidenceItems) {
            if (item.imageFilename != name) continue;
            item.imageFilename.reset();
            if (item.provenance == u"window_frame") item.provenance = QStringLiteral("frame_not_persisted");
        }
    if (envelope.referencePreviewFilenames) {
        envelope.referencePreviewFilenames->removeIf([&](const auto& entry) { return entry.value() == name; });
        if (envelope.referencePreviewFilenames->isEmpty()) envelope.referencePreviewFilenames.reset();
    }
}

} // namespace

template <class F>
bool HistoryStore::updateItem(const QUuid& id, F&& change) {
    assertMainThread();
    QList<HistoryItem> list = items.get();
    const auto it = std::find_if(list.begin(), list.end(), [&](const HistoryItem& item) { return item.id == id; });
    if (it == list.end()) return false;
    change(*it);
    items.set(std::move(list));
    requestSave();
    return true;
}

void HistoryStore::addItem(const HistoryItem& item) {
    assertMainThread();
    QList<HistoryItem> list = items.get();
    list.prepend(item);
    items.set(std::move(list));
    requestSave();
    purgeExpiredItemsIfDue(86400);
}

void HistoryStore::updateText(const QUuid& id, const QString& text, const std::optional<QString>& deliveryText) {
    updateItem(id, [&](HistoryItem& item) {
        item.text = text;
        item.deliveryText = deliveryText;
    });
}

void HistoryStore::updateAnswer(const QUuid& id, const QString& answer) {
    updateItem(id, [&](HistoryItem& item) { item.answer = answer; });
}

void HistoryStore::updateQuickAnswerContextEnvelope(const QUuid& id, const QuickAnswerContextEnvelope& envelope) {
    updateItem(id, [&](HistoryItem& item) { item.quickAnswerContextEnvelope = envelope; });
}

bool HistoryStore::recordQuickAnswerDelivery(const QUuid& itemID, const QuickAnswerDeliveryRecord& record,
                                             const std::optional<QString>& partialAnswer) {
    return updateItem(itemID, [&](HistoryItem& item) {
        if (item.quickAnswerDelivery && item.quickAnswerDelivery->attemptID != record.attemptID) {
            QList<QuickAnswerDeliveryAttempt> attempts =
                item.quickAnswerDeliveryAttempts.value_or(QList<QuickAnswerDeliveryAttempt>());
            attempts.append(QuickAnswerDeliveryAttempt{*item.quickAnswerDelivery, item.answer, item.text});
            item.quickAnswerDeliveryAttempts = std::move(attempts);
        }
        item.quickAnswerDelivery = record;
        item.quickAnswerStatus = quickAnswerStatus(record.stage);
        item.quickAnswerFailure = record.failure;
        if (partialAnswer) item.answer = partialAnswer;
    });
}

void HistoryStore::completeQuickAnswer(const QUuid& id, const QString& answer) {
    updateItem(id, [&](HistoryItem& item) {
        item.answer = answer;
        item.quickAnswerStatus = QuickAnswerHistoryStatus::completed;
        item.quickAnswerFailure.reset();
    });
}

void HistoryStore::markQuickAnswerFailed(const QUuid& id, const QuickAnswerFailureRecord& failure,
                                         const std::optional<QString>& partialAnswer) {
    updateItem(id, [&](HistoryItem& item) {
        if (partialAnswer) item.answer = partialAnswer;
        item.quickAnswerStatus = QuickAnswerHistoryStatus::failed;
        item.quickAnswerFailure = failure;
    });
}

void HistoryStore::markQuickAnswerCancelled(const QUuid& id, const std::optional<QString>& partialAnswer) {
    updateItem(id, [&](HistoryItem& item) {
        const bool keep = partialAnswer && !trimmedWhitespaceAndNewlines(*partialAnswer).isEmpty();
        item.answer = keep ? partialAnswer : std::nullopt;
        item.quickAnswerStatus = QuickAnswerHistoryStatus::cancelled;
        item.quickAnswerFailure.reset();
    });
}

void HistoryStore::completeTranscript(const QUuid& id, const QString& text,
                                      const std::optional<QString>& deliveryText) {
    updateItem(id, [&](HistoryItem& item) {
        item.text = text;
        item.deliveryText = deliveryText;
        item.transcriptStatus = TranscriptHistoryStatus::completed;
        item.transcriptFailure.reset();
    });
}

void HistoryStore::markTranscriptFailed(const QUuid& id, const TranscriptFailureRecord& failure) {
    updateItem(id, [&](HistoryItem& item) {
        item.transcriptStatus = TranscriptHistoryStatus::failed;
        item.transcriptFailure = failure;
    });
}

void HistoryStore::dropUnwrittenFiles(HistoryItem& item, const QString& folder, const QList<ItemFile>& failed) {
    for (const ItemFile& file : failed) {
        const QString copy = QDir(folder).filePath(file.name);
        if (item.audioFilePath == file.name) item.audioFilePath.reset();
        if (item.roiImagePath == file.name) item.roiImagePath.reset();
        if (item.windowScreenshotPath == file.name) item.windowScreenshotPath.reset();
        if (item.quickAnswerContextEnvelope) dropUnwrittenFile(*item.quickAnswerContextEnvelope, file.name);
        if (item.screenshotPaths) item.screenshotPaths->removeAll(file.name);
        // An image file that was not copied keeps pointing at its own file.
        const QString original = file.source.value_or(QString());
        if (item.imageFilePaths)
            for (QString& path : *item.imageFilePaths)
                if (path == copy) path = original;
        if (item.serializedMaterials) {
            // A screenshot's record names its copy by file name, an image file's by full path.
            item.serializedMaterials->removeIf([&](const SerializedDLMaterial& material) {
                return material.kind == SerializedDLMaterial::Kind::screenshot && material.filePath == file.name;
            });
            for (SerializedDLMaterial& material : *item.serializedMaterials)
                if (material.kind != SerializedDLMaterial::Kind::screenshot && material.filePath == copy)
                    material.filePath = original;
        }
    }
    if (item.screenshotPaths && item.screenshotPaths->isEmpty()) item.screenshotPaths.reset();
    if (item.serializedMaterials && item.serializedMaterials->isEmpty()) item.serializedMaterials.reset();
}

void HistoryStore::forgetUnwrittenFiles(quint64 job, const QUuid& id, const QList<ItemFile>& failed) {
    const QString folder = itemFolder(id);
    updateItem(id, [&](HistoryItem& item) { dropUnwrittenFiles(item, folder, failed); });
    // The list saved from here on no longer names them.
    stopFilteringUnwrittenFiles(job);
}

} // namespace ostrel
