// The release of a dictation: the last reads of the clipboard and Finder, the end of the turn's
// selection tracking, the seal of its annotation turn, and the request context it is submitted
// with.

#include "recording/RecordingStateManager.h"

#include "recording/DictalineAnnotationAudioMasking.h"
#include "recording/TranscriptionWAV.h"

#include "capture/ClipboardPayload.h"
#include "capture/SelectionCaptureCoordinator.h"
#include "dictation/DictalineFrameBuffer.h"
#include "foundation/UserDefaultsFlag.h"
#include "platform/Automation.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "runtime/AppPaths.h"
#include "runtime/AtomicFileWriter.h"
#include "runtime/Bundle.h"
#include "runtime/Executor.h"
#include "runtime/GlobalQueues.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {
const QString finderBundleID = QStringLiteral("com.apple.finder");

QString imageExtension(const QString& pasteboardType) {
    if (pasteboardType == PasteboardType::jpeg) return QStringLiteral("jpg");
    if (pasteboardType == PasteboardType::tiff) return QStringLiteral("tiff");
    return QStringLiteral("png");
}
} // namespace

bool RecordingStateManager::enhancedVoiceInputEnabled() const {
    return userDefaultsFlag(QStringLiteral("settings.beta.enhancedVoiceInput"), *deps_.defaults);
}

QStringList RecordingStateManager::finderSelectionPaths() {
    const AutomationScript script{AutomationPurpose::finderSelection,
                                  QStringLiteral("tell application \"Finder\"\n"
                                                 "set out to \"\"\n"
                                                 "repeat with i in (get selection)\n"
                                                 "set out to out & POSIX path of (i as alias) & linefeed\n"
                                                 "end repeat\n"
                                                 "return out\n"
                                                 "end tell"),
                                  finderBundleID};
    const AutomationResult result = Platform::shared().automation().run(script, std::chrono::milliseconds(1500));
    if (!result.succeeded() || !result.output) return {};
    QStringList paths;
    for (const QString& line : result.output->split(QLatin1Char('\n'))) {
        const QString path = trimmedWhitespaceAndNewlines(line);
        if (path.startsWith(QLatin1Char('/'))) paths << path;
    }
    return paths;
}

void RecordingStateManager::stopTranscriptSelectionTracking(bool finalCapture) {
    assertMainThread();
    SelectionCaptureCoordinator& selection = SelectionCaptureCoordinator::shared();
    // The selection still on screen at release is the turn's last material.
    if (finalCapture && selectionTracking.transcriptSelectionWindowKey)
        if (const auto latest = selection.latestSnapshot(*selectionTracking.transcriptSelectionWindowKey))
            captureSelectionMaterial(*latest);
    if (finalCapture) flushDownloadsMaterialCandidates();
    stopDownloadsMaterialWatcher();
    if (selectionTracking.transcriptSelectionPollingTimer) selectionTracking.transcriptSelectionPollingTimer->cancel();
    selectionTracking.transcriptSelectionPollingTimer.reset();
    if (selectionTracking.transcriptSelectionWorkspaceObserver)
        disconnect(*selectionTracking.transcriptSelectionWorkspaceObserver);
    selectionTracking.transcriptSelectionWorkspaceObserver.reset();
    selection.stopTracking();
    // No selection read is still in flight (the coordinator reads synchronously), so the
    // callbacks go at once.
    clearSelectionTasksIfCurrent(selectionTracking.transcriptSelectionSessionToken);
    if (selectionTracking.finderLeaveCaptureWorkItem) selectionTracking.finderLeaveCaptureWorkItem->cancel();
    selectionTracking.finderLeaveCaptureWorkItem.reset();
    selectionTracking.transcriptSelectionTrackedPid = 0;
    selectionTracking.transcriptSelectionWindowKey.reset();
    cancelPendingTranscriptSelection();
    selectionTracking.draggingGateStartTime.reset();
    // A clipboard item of this turn is not captured again by the next one.
    materialSession.dictalineClipboardCaptureAdapter->resetBaseline();
}

void RecordingStateManager::captureReleaseMaterials() {
    assertMainThread();
    const auto front = deps_.workspace->frontmostApplication();
    if (front) captureClipboardMaterials(*front, true);
    if (materialSession.finderVisitedDuringSession || (front && front->bundleIdentifier == finderBundleID))
        captureFinderImageFiles();
}

void RecordingStateManager::captureClipboardMaterials(const RunningApplication& application, bool finalCapture) {
    assertMainThread();
    using Kind = DictalineClipboardCaptureAdapter::CapturedKind::Kind;
    if (recordingMode.get() != RecordingMode::transcript) return;
    if (!enhancedVoiceInputEnabled() && !activePracticeTranscriptSession &&
        !spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn)
        return;
    if (isExcludedCaptureApp(application)) return;
    const bool typed = userDefaultsFlag(QStringLiteral("settings.internal.typedClipboardCapture"), *deps_.defaults);

    DictalineClipboardCaptureAdapter& adapter = *materialSession.dictalineClipboardCaptureAdapter;
    const qint64 count = adapter.currentChangeCount();
    if (!isRecording.get() && !finalCapture) {
        adapter.setLastChangeCount(count);
        return;
    }
    if (count == adapter.lastChangeCount()) return;
    adapter.setLastChangeCount(count);
    if (adapter.isInternalChange(count)) {
        adapter.setLastAcceptedFingerprint(std::nullopt);
        return;
    }
    const auto item = typed ? adapter.clipboardMaterial() : adapter.clipboardMaterialText();
    if (!item) return;
    const QString fingerprint = DictalineClipboardCaptureAdapter::urlMaterialText(*item);
    if (adapter.lastAcceptedFingerprint() == fingerprint) return;
    adapter.setLastAcceptedFingerprint(fingerprint);
    const QDateTime capturedAt = clock().now();

    switch (item->kind) {
    case Kind::plainText:
    case Kind::webURL: {
        SelectionSnapshot snapshot;
        snapshot.text = item->kind == Kind::plainText ? item->text : item->url.toString(QUrl::FullyEncoded);
        snapshot.pid = application.processIdentifier;
        if (!application.bundleIdentifier.isEmpty()) snapshot.bundleID = application.bundleIdentifier;
        const QString name =
            application.localizedName.isEmpty() ? QStringLiteral("Unknown") : application.localizedName;
        snapshot.windowKey = frontmostWindowDescription().value_or(name + QStringLiteral(" — Clipboard"));
        snapshot.timestamp = capturedAt;
        snapshot.source =
            item->kind == Kind::plainText ? SelectionSource::clipboardCopy : SelectionSource::clipboardURL;
        captureSelectionMaterial(snapshot);
        break;
    }
    case Kind::fileURLs:
        for (const QUrl& url : item->fileURLs)
            captureFileMaterials(url, capturedAt, QStringLiteral("clipboard_file"), true);
        break;
    case Kind::deferredImage:
        // An image copied only at release is not taken.
        if (!finalCapture)
            scheduleClipboardMaterialRead(item->changeCount, capturedAt, false, item->imageData, item->imageType);
        break;
    }
}

void RecordingStateManager::scheduleClipboardMaterialRead(qint64 changeCount, const QDateTime& capturedAt, bool force,
                                                          const QByteArray& imageData, const QString& imageType) {
    assertMainThread();
    // The clipboard itself is read on the GUI thread (the toolkit's clipboard lives there); the
    // slow half, writing the picture out, runs on the utility pool.
    QPointer<RecordingStateManager> self(this);
    const QString folder = AppPaths::shared().temporary();
    GlobalQueues::utility().async([self, changeCount, capturedAt, force, imageData, imageType, folder] {
        const std::optional<QString> path = readClipboardMaterial(imageData, imageType, folder);
        if (!path) return;
        const std::shared_ptr<Executor> main = Executor::main();
        if (!main || !main->post([self, changeCount, capturedAt, force, file = *path] {
                if (!self) {
                    QFile::remove(file);
                    return;
                }
                self->captureClipboardImage(file, changeCount, capturedAt, force);
            }))
            QFile::remove(*path);
    });
}

std::optional<QString> RecordingStateManager::readClipboardMaterial(const QByteArray& imageData,
                                                                    const QString& imageType, const QString& folder) {
    if (imageData.isEmpty()) return std::nullopt;
    const QString path =
        folder + QStringLiteral("/clipboard-") + newUuidUpper() + QLatin1Char('.') + imageExtension(imageType);
    if (AtomicFileWriter::tryWrite(path, imageData)) return std::nullopt;
    return path;
}

void RecordingStateManager::captureClipboardImage(const QString& path, qint64 changeCount, const QDateTime& capturedAt,
                                                  bool force) {
    assertMainThread();
    // Only the copy it was read for: the user may have copied something else meanwhile, and a
    // turn that ended takes nothing unless forced.
    const bool current = Platform::shared().pasteboard().changeCount() == changeCount;
    if (!current || (!force && !isRecording.get())) {
        QFile::remove(path);
        return;
    }
    const QString extension = QFileInfo(path).suffix().toLower();
    const bool image = imageFileExtensions().contains(extension);
    captureFileMaterials(QUrl::fromLocalFile(path), capturedAt,
                         image ? QStringLiteral("clipboard_image") : QStringLiteral("clipboard_file"), true);
}

void RecordingStateManager::captureFinderImageFiles() {
    assertMainThread();
    for (const QString& path : finderSelectionPaths())
        captureFileMaterials(QUrl::fromLocalFile(path), std::nullopt, QStringLiteral("finder_image_file"), true);
}

QCoro::Task<std::optional<DictalineAnnotationSeal>>
RecordingStateManager::sealDictalineAnnotationTurn(QString sessionID) {
    assertMainThread();
    QPointer<RecordingStateManager> self(this);
    DictalineSpatialAnnotationState* a = &spatialAnnotations;
    const auto giveUp = [&]() -> std::optional<DictalineAnnotationSeal> {
        a->dictalineSpatialAudioMustFailClosed = true;
        a->pendingDictalineOrdinarySelectionBoundaryCount = 0;
        a->lastDictalineAnnotationSeal.reset();
        clearDictalineAnnotationClosingBoundary();
        return std::nullopt;
    };
    const auto adapter = a->dictalineStreamingSpeechAdapter;
    if (!a->dictalineSpatialAnnotationsEnabledForTurn || !adapter ||
        !materialSession.dictalineSessionCoordinator.annotationTurn())
        co_return giveUp();
    // Every speech result and boundary of the turn's audio lands before the seal.
    auto flushed = adapter->flush();
    co_await std::move(flushed);
    if (!self) co_return std::nullopt;
    if (a->pendingDictalineOrdinarySelectionBoundaryCount != 0) {
        a->dictalineSpatialAudioMustFailClosed = true;
        a->pendingDictalineOrdinarySelectionBoundaryCount = 0;
    }
    const auto& turn = materialSession.dictalineSessionCoordinator.annotationTurn();
    const auto& drain = a->dictalineScreenshotDrain;
    if (!turn || !drain || drain->sessionID != sessionID ||
        drain->audioGeneration != turn->projection().audioGeneration || a->dictalineSpatialAudioMustFailClosed)
        co_return giveUp();
    const auto transition = materialSession.dictalineSessionCoordinator.applyAnnotationEvent(
        DictalineAnnotationEvent::seal(drain->finalAudioPoint));
    if (!transition || !transition->seal) co_return giveUp();
    a->lastDictalineAnnotationSeal = transition->seal;
    clearDictalineAnnotationClosingBoundary();
    updateDictalineAnnotationOverlay();
    co_return transition->seal;
}

bool RecordingStateManager::prepareDictalineTranscriptionAudio(const DictalineAnnotationSeal& seal) {
    assertMainThread();
    if (seal.excludedAudioRanges.isEmpty()) return lastAudioWAV.has_value();
    const DictalinePCMBuffers chunks = audioTapLock->withLock([](AudioTapState& s) { return s.chunks; });
    const auto masked = maskExcludedAudio(chunks, seal.excludedAudioRanges, seal.finalAudioOffset.frame);
    // Audio that cannot be masked safely is never sent with a deleted material's speech in it.
    if (!masked || !maskedAudioContainsSpeech(masked->buffers, masked->maxRMS)) {
        lastAudioWAV.reset();
        return false;
    }
    lastAudioWAV = makeTranscriptionWAV(masked->buffers);
    return lastAudioWAV.has_value();
}

TranscriptRequestContext RecordingStateManager::makeTranscriptRequestContext() {
    assertMainThread();
    if (!activeTranscriptSessionID) {
        activeTranscriptSessionID = newUuidUpper();
        activeTranscriptSessionStartedAt = recordingStartTime.value_or(clock().now());
        activeTranscriptSessionIsRetry = false;
    }
    const QString sessionID = *activeTranscriptSessionID;
    DictalineTurnDeliverySession& delivery = turnDeliverySession();
    const auto current = delivery.currentTurn();
    activeTranscriptTurn = current && current->sessionID == sessionID ? *current : delivery.beginTurn(sessionID);

    QList<DictalineMaterialEventRequest> events = materialSession.dictalineMaterialReplayEvents.values();
    sortInReplayOrder(events);

    TranscriptRequestContext context;
    context.sessionID = sessionID;
    context.mode = RecordingMode::transcript;
    context.materials = materialSession.dictalineSessionCoordinator.materials();
    context.frozenUsesMaterialAwareDictaline = spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn ||
                                               enhancedVoiceInputEnabled() || activePracticeTranscriptSession;
    context.focusSnapshot = focusSnapshot;
    context.dictalineContext = materialSession.dictalineContextSnapshot;
    context.materialEvents = std::move(events);
    context.activeMaterialIDs = TranscriptRequestContext::defaultActiveMaterialIDs(
        materialSession.dictalineSessionCoordinator.activeMaterialIDs(), context.materials);
    context.dictalineFrames = deps_.frameBuffer->takeFrames();
    context.audioWAV = lastAudioWAV;
    context.startedAt = recordingStartTime;
    context.resultAttribution = makeResultAttribution();
    context.turnGeneration = activeTranscriptTurn->generation;
    return context;
}

} // namespace ostrel
