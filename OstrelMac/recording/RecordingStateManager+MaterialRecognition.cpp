// Image materials of a turn: the copy each keeps in the materials folder, the text read from it
// (a job per image, fenced by identity and session) with its material event, file references,
// and the short-lived hint shown when an image is refused.

#include "recording/RecordingStateManager.h"

#include "backend/DictalineMaterialEventQueue.h"
#include "backend/ScreenshotTextRecognizer.h"
#include "backend/SelectedTextMaterialEvent.h"
#include "dictation/DictalineMaterialPublisher.h"
#include "foundation/StoreFolder.h"
#include "history/HistoryStore.h"
#include "platform/Platform.h"
#include "platform/TextRecognizer.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "runtime/AppPaths.h"
#include "runtime/AtomicFileWriter.h"
#include "runtime/Executor.h"
#include "runtime/GlobalQueues.h"
#include "runtime/MainActor.h"
#include "runtime/RegularFileReader.h"
#include "runtime/Text.h"
#include "transport/BackendCoding.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace ostrel {

QString RecordingStateManager::materialsFolder() {
    return AppPaths::shared().caches() + QStringLiteral("/dictaline-materials");
}

QString RecordingStateManager::copyImageToMaterialsFolder(const QString& path, const QString& folder) {
    const RegularFileReader::Result source = RegularFileReader::read(path, HistoryStore::kMaxImageBytes);
    if (!source.ok()) return path;
    const QByteArray& bytes = source.bytes;
    if (!ensureStoreFolder(folder, QStringLiteral("materials"))) return path;
    QString extension;
    for (const QChar c : QFileInfo(path).suffix().toLower())
        if (c.isLetterOrNumber() && c.unicode() < 0x80) extension += c;
    if (extension.isEmpty()) extension = QStringLiteral("png");
    const QString name = AppPaths::safeComponent(QStringLiteral("live_image_") + newUuidUpper() + u'.' + extension);
    const auto target = AppPaths::joinBare(folder, name);
    if (!target) return path;
    if (AtomicFileWriter::tryWrite(*target, bytes)) return path;
    return *target;
}

void RecordingStateManager::addFileReferenceMaterial(const QUrl& url, const std::optional<QDateTime>& capturedAt) {
    assertMainThread();
    const QString path = QDir::cleanPath(url.toLocalFile());
    if (materialSession.capturedFinderImagePaths.contains(path)) return;
    materialSession.capturedFinderImagePaths.append(path);
    const DLMaterial material{QUuid::createUuid(),
                              materialOffset(capturedAt.value_or(clock().now()), recordingStartTime), std::nullopt,
                              DLMaterialType::fileReference(path)};
    commitDictalineMaterial(material);
}

void RecordingStateManager::showImageValidationHint(const QString& message) {
    assertMainThread();
    imageValidationHint.set(message);
    QPointer<RecordingStateManager> self(this);
    imageValidationHintTimer = clock().after(Clock::fromSeconds(imageValidationHintSeconds), this, [self, message] {
        // A newer message stays.
        if (self && self->imageValidationHint.get() == message) self->imageValidationHint.set(std::nullopt);
    });
}

QDateTime RecordingStateManager::absoluteRecordingDate(double offset) const {
    const QDateTime base =
        recordingStartTime ? *recordingStartTime : activeTranscriptSessionStartedAt.value_or(clock().now());
    return base.addMSecs(qint64(offset * 1000.0));
}

void RecordingStateManager::startDictalineMaterialOCR(const DLMaterial& material, const QUrl& imageURL,
                                                      const QString& source) {
    assertMainThread();
    const auto sessionID = dictalineSessionIDProvider().currentSessionID();
    if (!sessionID) return;
    const QString materialID = uuidUpper(material.id);
    materialSession.dictalineMaterialEventSessionOwnerByMaterialID.insert(materialID, *sessionID);
    DictalineOCRJob job;
    job.identity = QUuid::createUuid();
    job.sessionID = *sessionID;
    job.sourceMaterial = material;
    job.source = source;
    job.startedAtOffset = materialOffset(clock().now(), recordingStartTime);
    job.capturedAtDate = absoluteRecordingDate(material.capturedAt);
    job.context = materialSession.dictalineContextSnapshot;
    QPointer<RecordingStateManager> self(this);
    auto task = spawn([self, job, path = imageURL.toLocalFile()](CancellationToken token) -> QCoro::Task<void> {
        // Read and recognised off the GUI thread; a failure counts as no text. The copy in the
        // materials folder is read as a stored file (no link, no FIFO), a user's own file as the
        // system follows its links.
        std::optional<QString> text;
        try {
            auto reading = runOn(GlobalQueues::utility().executor(),
                                 [path] { return RegularFileReader::read(path, HistoryStore::kMaxImageBytes); });
            const RegularFileReader::Result image = co_await std::move(reading);
            // A job replaced meanwhile is not recognised at all.
            if (image.ok() && !token.isCancelled()) {
                auto recognition = Platform::shared().devices().textRecognizer().recognizeImageData(image.bytes);
                text = co_await std::move(recognition);
            }
        } catch (...) {
        }
        if (token.isCancelled() || !self) co_return;
        self->completeDictalineOCR(job, text);
    });
    if (const auto previous = materialSession.dictalineOCRTasks.constFind(materialID);
        previous != materialSession.dictalineOCRTasks.constEnd())
        previous->cancel();
    materialSession.dictalineOCRTasks.insert(materialID, DictalineOCRTaskState{job.identity, *sessionID, task});
}

void RecordingStateManager::completeDictalineOCR(const DictalineOCRJob& job, const std::optional<QString>& text) {
    assertMainThread();
    const QString sourceID = uuidUpper(job.sourceMaterial.id);
    // Only the newest job of the material may add its text.
    const auto it = materialSession.dictalineOCRTasks.constFind(sourceID);
    if (it == materialSession.dictalineOCRTasks.constEnd() || it->identity != job.identity ||
        it->sessionID != job.sessionID)
        return;
    materialSession.dictalineOCRTasks.erase(it);
    const QString conversation = deps_.attention->qaConversationID();
    if (job.sessionID != activeTranscriptSessionID && (conversation.isEmpty() || job.sessionID != conversation)) return;
    DictalineSessionCoordinator& coordinator = materialSession.dictalineSessionCoordinator;
    if (!coordinator.containsMaterial(sourceID)) return;
    const QString trimmed = trimmedWhitespaceAndNewlines(text.value_or(QString()));
    if (trimmed.isEmpty()) return;
    const double completedAt = materialOffset(clock().now(), recordingStartTime);
    const DLMaterial material{QUuid::createUuid(), job.sourceMaterial.capturedAt, completedAt,
                              DLMaterialType::ocrText(trimmed, sourceID, job.source)};
    commitDictalineMaterial(material);

    DictalineMaterialEventRequest event;
    event.sessionID = job.sessionID;
    event.materialID = uuidUpper(material.id);
    event.type = DictalineMaterialEventType::ocrText;
    DictalineMaterialEventSource eventSource;
    if (job.context) {
        eventSource.appName = job.context->appName;
        eventSource.bundleID = job.context->bundleID;
        eventSource.windowTitle = job.context->windowTitle;
    }
    eventSource.captureMethod = ScreenshotTextRecognizer::captureMethod;
    event.source = eventSource;
    try {
        event.capturedAt = iso8601WithFractionalSeconds(job.capturedAtDate, QStringLiteral("captured_at"));
    } catch (const std::exception&) {
        return;
    }
    event.capturedAtOffsetSec = job.sourceMaterial.capturedAt;
    event.availableAtOffsetSec = completedAt;
    event.sourceImageMaterialID = sourceID;
    event.ocrStartedAtOffsetSec = job.startedAtOffset;
    event.ocrCompletedAtOffsetSec = completedAt;
    // The material keeps the whole text; only the event is cut.
    QString eventText = trimmed;
    if (graphemeCount(eventText) > kSelectedTextEventCharacterLimit)
        eventText = graphemePrefix(eventText, kSelectedTextEventCharacterLimit);
    const auto metadata = DictalineSelectedTextPayloadMetadata::statistics(eventText);
    event.selectedText = DictalineSelectedTextPayload{eventText, metadata};
    event.payload = DictalineMaterialEventPayload{eventText, metadata};
    event.context = job.context;
    materialSession.dictalineMaterialEventSessionOwnerByMaterialID.insert(event.materialID, job.sessionID);
    // Recognised text never passes the mutation admission.
    QPointer<RecordingStateManager> self(this);
    spawn([self, event]() -> QCoro::Task<void> {
        if (!self) co_return;
        DictalineMaterialPublisher::shared().queue().enqueue(event, DictalineMaterialEventCoalescing::legacyScope(),
                                                             self->processedMaterialEventCallback());
        co_return;
    });
}

} // namespace ostrel
