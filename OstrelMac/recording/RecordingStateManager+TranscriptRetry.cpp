// Sending a failed dictation's recording to the transcription endpoint again: from the error hint
// of the failed turn (a new transcript session whose answer goes through the ordinary result
// handling) and from its history item (presented by the retry outcome). Both refuse to run for
// an account other than the one the recording was made in.

#include "recording/RecordingStateManager.h"

#include "dictation/DictalineHistoryReplay.h"

#include "backend/BackendManager.h"
#include "backend/TranscriptionData.h"
#include "delivery/TextInjector.h"
#include "dictation/DictalineHistoryReplay.h"
#include "foundation/Loc.h"
#include "history/HistoryStore.h"
#include "recording/DictalineActivitySession.h"
#include "recording/RateLimitRetry.h"
#include "runtime/Executor.h"
#include "runtime/GlobalQueues.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QPointer>
#include <algorithm>

namespace ostrel {

namespace {

const QString transcribePath = QStringLiteral("/api/transcribe");

// The body both retries post: the saved recording with its saved context alone.
TranscribeRequest retryRequestBody(const QString& audioBase64, const QString& sessionID,
                                   std::optional<QList<QString>> activeMaterialIDs,
                                   const std::optional<DictalineContext>& context,
                                   const std::optional<QList<DictalineRecentSpeechContext>>& recent,
                                   const std::optional<UserProfileSnapshot>& profile) {
    TranscribeRequest body;
    body.audioData = audioBase64;
    body.polish = true;
    body.sessionID = sessionID;
    body.activeMaterialIDs = std::move(activeMaterialIDs);
    body.context = DictalineContext::make(context, std::nullopt, std::nullopt, std::nullopt);
    if (recent && !recent->isEmpty()) body.recentSpeechContext = recent;
    body.inputMode = DictalineTranscribeInputMode::audio;
    body.clientCapabilities = QList<DictalineClientCapability>{DictalineClientCapability::materialsOnlyV1};
    body.userProfile = profile;
    return body;
}

} // namespace

// ---- Shared steps ----

bool RecordingStateManager::retryAttributionMatches(const std::optional<ResultAttribution>& original) const {
    const std::optional<ResultAttribution> now = makeResultAttribution();
    if (original.has_value() != now.has_value()) return false;
    return !original || original->contextGeneration == now->contextGeneration;
}

void RecordingStateManager::presentRetryRefusedForAccount() {
    deps_.widgets->showHint(Loc::shared().t(QStringLiteral("hint.retryOtherAccount")), 4.0);
}

std::function<void(double)> RecordingStateManager::retryProgressCallback(const QString& sessionID) {
    if (!progressUIEnabled()) return {};
    QPointer<RecordingStateManager> self(this);
    return [self, sessionID](double fraction) {
        // The upload reports from the network layer; the model is changed on the GUI thread.
        Executor::main()->post([self, sessionID, fraction] {
            if (self) self->reportRetryUploadProgress(sessionID, fraction);
        });
    };
}

void RecordingStateManager::reportRetryUploadProgress(const QString& sessionID, double fraction) {
    deps_.activity->apply(DictalineActivitySession::UploadProgress{sessionID, std::clamp(fraction, 0.0, 1.0)});
}

QCoro::Task<void> RecordingStateManager::uploadRetryMaterialEvents(QList<DictalineMaterialEventRequest> events,
                                                                   QString sessionID, CancellationToken token) {
    for (DictalineMaterialEventRequest event : events) {
        token.checkCancelled();
        event.sessionID = sessionID;
        try {
            auto sent = BackendManager::shared().sendMaterialEvent(std::move(event));
            co_await std::move(sent);
        } catch (...) {
            // The transcription goes ahead without the analysis of a material that did not arrive.
        }
    }
    token.checkCancelled();
}

QCoro::Task<TranscriptionData> RecordingStateManager::postTranscription(std::function<TranscribeRequest()> body,
                                                                        std::function<void(double)> onProgress,
                                                                        CancellationToken token) {
    auto answer = withRateLimitRetries<TranscriptionData>(
        clock(), token, [body, onProgress, token](int) -> QCoro::Task<TranscriptionData> {
            auto request =
                BackendManager::shared().performRequest<TranscriptionData>(transcribePath, body(), onProgress, token);
            TranscriptionData data = co_await std::move(request);
            co_return data;
        });
    TranscriptionData data = co_await std::move(answer);
    co_return data;
}

// ---- Retry from the error hint ----

TranscriptRequestContext RecordingStateManager::makeRetryRequestContext(const TranscriptRequestContext& context) const {
    TranscriptRequestContext retry = context;
    retry.sessionID = newUuidUpper();
    for (DictalineMaterialEventRequest& event : retry.materialEvents) event.sessionID = retry.sessionID;
    retry.activeMaterialIDs =
        TranscriptRequestContext::defaultActiveMaterialIDs(context.activeMaterialIDs, context.materials);
    retry.startedAt = clock().now();
    // The recording stays with the account it was made in (its history and its generation).
    retry.resultAttribution = context.resultAttribution;
    if (!retry.frozenUsesMaterialAwareDictaline) retry.frozenUsesMaterialAwareDictaline = enhancedVoiceInputEnabled();
    retry.turnGeneration.reset();
    return retry;
}

void RecordingStateManager::retryFailedTranscript(const TranscriptRequestContext& failed) {
    assertMainThread();
    if (isRecording.get() || isProcessing.get()) return;
    if (!retryAttributionMatches(failed.resultAttribution)) {
        presentRetryRefusedForAccount();
        return;
    }
    std::optional<FocusSnapshot> focus =
        testLiveFocusSnapshotOverride ? testLiveFocusSnapshotOverride() : TextInjector::captureFocusSnapshot();
    TranscriptRequestContext context = makeRetryRequestContext(failed).withFocusSnapshot(focus);
    if (!context.audioWAV) {
        const MappedUserFacingError mapped{UserFacingError(UserFacingError::Kind::micUnavailable)};
        deps_.widgets->showErrorHint(ErrorPresentation{mapped, ErrorSurface::transcriptRetry,
                                                       errorButton(mapped.error.primaryActionKind(), nullptr),
                                                       std::nullopt, std::nullopt});
        reportUserFacingError(mapped, ErrorSurface::transcriptRetry);
        return;
    }

    stopTranscriptDriftMonitor();
    activeTranscriptSessionID = context.sessionID;
    activeTranscriptSessionStartedAt = context.startedAt.value_or(clock().now());
    activeTranscriptSessionIsRetry = true;
    transcriptDelivery.transcriptPresentationToken.reset();
    activeTranscriptTurn = turnDeliverySession().beginTurn(context.sessionID);
    context = context.withTurnGeneration(activeTranscriptTurn->generation);

    activePracticeTranscriptSession = false;
    processingCancelled = false;
    isProcessing.set(true);
    recordingMode.set(RecordingMode::transcript);
    recordingStartTime = context.startedAt;
    focusSnapshot = context.focusSnapshot;
    materialSession.inFlightDictalineRequestContext = context.dictalineContext;

    const QByteArray& wav = *context.audioWAV;
    const bool useActivityTarget = progressUIEnabled();
    if (useActivityTarget) {
        const double seconds = std::max(0.0, double(wav.size() - 44) / 32000.0);
        deps_.activity->apply(
            DictalineActivitySession::ProcessingStarted{context.sessionID, seconds, context.focusSnapshot, false});
    }
    deps_.widgets->showProcessingWidget(RecordingMode::transcript, context.sessionID,
                                        deps_.widgets->preferredWidgetScreen());

    const QString audio = QString::fromLatin1(wav.toBase64());
    const std::function<void(double)> onProgress = retryProgressCallback(context.sessionID);
    if (transcriptDelivery.transcriptRequestTask) transcriptDelivery.transcriptRequestTask->cancel();
    transcriptDelivery.transcriptRequestTaskSessionID = context.sessionID;
    auto box = std::make_shared<TranscriptRequestContext>(context);
    transcriptDelivery.transcriptRequestTask =
        spawn([this, box, audio, onProgress, useActivityTarget](CancellationToken token) {
            return runTranscriptRetry(box, audio, onProgress, useActivityTarget, token);
        });
}

QCoro::Task<void> RecordingStateManager::runTranscriptRetry(std::shared_ptr<TranscriptRequestContext> box,
                                                            QString audioBase64, std::function<void(double)> onProgress,
                                                            bool useActivityTarget, CancellationToken token) {
    QPointer<RecordingStateManager> self(this);
    const TranscriptRequestContext context = *box;
    const QString sessionID = context.sessionID;
    try {
        auto events = uploadRetryMaterialEvents(context.materialEvents, sessionID, token);
        co_await std::move(events);
        if (!self) co_return;
        const std::optional<UserProfileSnapshot> profile = currentUserProfileSnapshot();
        std::optional<QList<QString>> active;
        if (!context.activeMaterialIDs.isEmpty()) active = context.activeMaterialIDs;
        auto post = postTranscription(
            [=] {
                return retryRequestBody(audioBase64, sessionID, active, context.dictalineContext,
                                        context.recentSpeechContext, profile);
            },
            onProgress, token);
        const TranscriptionData answer = co_await std::move(post);
        if (!self) co_return;
        token.checkCancelled();
        const TranscriptRequestContext handoff = requestContextWithLiveFocus(context, useActivityTarget);
        BackendResult result;
        result.transcript = answer.text;
        result.deliveryText = composeTranscriptDeliveryText(answer.text, handoff);
        handleTranscriptResult(handoff, result);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (self && !isCancellationError(error))
            if (auto mapped = MappedUserFacingError::fromError(error))
                handleTranscriptResult(context, BackendResult::failure(*mapped, ErrorSurface::transcriptRetry));
    }
    if (self) clearTranscriptRequestTask(sessionID);
}

// ---- Retry from the history ----

void RecordingStateManager::retryTranscript(const QUuid& historyItem) { shared().retryTranscriptItem(historyItem); }

std::optional<TaskHandle<void>> RecordingStateManager::retryTranscriptItem(const QUuid& historyItemID) {
    assertMainThread();
    // A live turn keeps its materials and its transcript: the retry waits for it to end.
    if (isRecording.get() || isProcessing.get()) return std::nullopt;
    const std::optional<CurrentHistoryItem> found = currentHistoryItem(historyItemID);
    if (!found) return std::nullopt;
    if (found->item.type != HistoryItem::ItemType::transcript || !found->item.audioFilePath) return std::nullopt;
    // The recording and the item's images are read off the GUI thread, never through a link; the
    // retry starts once they are in, as the item and the account stand then.
    QPointer<RecordingStateManager> self(this);
    return spawn([self, store = found->store, item = found->item]() -> QCoro::Task<void> {
        auto read = store->readItemFile(item.id, *item.audioFilePath, HistoryStore::kMaxRecordingBytes);
        const RegularFileReader::Result wav = co_await std::move(read);
        if (!self) co_return;
        if (!wav.ok()) {
            // Gone, or refused in its place: the same for the user.
            self->deps_.widgets->showHint(Loc::shared().t(QStringLiteral("history.recordingGone")), 3.0);
            co_return;
        }
        auto images = GlobalQueues::userInitiated().run(
            [item, folder = store->itemFolder(item.id)] { return item.transcriptImageAttachments(folder); });
        QList<TranscriptImageAttachment> attachments = co_await std::move(images);
        if (self) self->startHistoryTranscriptRetry(store, item, wav.bytes, std::move(attachments));
    });
}

void RecordingStateManager::startHistoryTranscriptRetry(const std::shared_ptr<HistoryStore>& store,
                                                        const HistoryItem& readItem, const QByteArray& wav,
                                                        QList<TranscriptImageAttachment> attachments) {
    assertMainThread();
    // What started while the files were read goes on; so does another account's history.
    if (isRecording.get() || isProcessing.get()) return;
    const std::optional<CurrentHistoryItem> found = currentHistoryItem(readItem.id);
    if (!found || found->store != store) return;
    const HistoryItem* const it = &found->item;
    if (it->type != HistoryItem::ItemType::transcript || it->audioFilePath != readItem.audioFilePath) return;

    beginTranscriptSession(true);
    if (!activeTranscriptSessionID) return;
    const QString sessionID = *activeTranscriptSessionID;
    processingCancelled = false;
    isProcessing.set(true);
    recordingMode.set(RecordingMode::transcript);
    recordingStartTime = it->timestamp;
    activePracticeTranscriptSession = false;
    if (progressUIEnabled()) {
        const double seconds = std::max(0.0, double(wav.size() - 44) / 32000.0);
        deps_.activity->apply(DictalineActivitySession::ProcessingStarted{sessionID, seconds, std::nullopt, true});
    }
    deps_.widgets->showProcessingWidget(RecordingMode::transcript, sessionID, deps_.widgets->preferredWidgetScreen());

    HistoryTranscriptRetry retry;
    retry.sessionID = sessionID;
    retry.item = *it;
    retry.store = store;
    retry.contextGeneration = found->contextGeneration;
    for (const TranscriptImageAttachment& a : std::as_const(attachments)) retry.images.append(a.image);
    retry.attachments = std::move(attachments);
    const QString audio = QString::fromLatin1(wav.toBase64());
    const std::function<void(double)> onProgress = retryProgressCallback(sessionID);
    if (transcriptDelivery.transcriptRequestTask) transcriptDelivery.transcriptRequestTask->cancel();
    transcriptDelivery.transcriptRequestTaskSessionID = sessionID;
    transcriptDelivery.transcriptRequestTask = spawn([this, retry, audio, onProgress](CancellationToken token) {
        return runHistoryTranscriptRetry(retry, audio, onProgress, token);
    });
}

QCoro::Task<void> RecordingStateManager::runHistoryTranscriptRetry(HistoryTranscriptRetry retry, QString audioBase64,
                                                                   std::function<void(double)> onProgress,
                                                                   CancellationToken token) {
    QPointer<RecordingStateManager> self(this);
    const QString sessionID = retry.sessionID;
    const HistoryItem& item = retry.item;
    try {
        // The item's turn comes back from whichever records its version kept.
        const QList<DictalineMaterialEventRequest> replayEvents = dictalineReplayMaterialEvents(item, sessionID);
        std::optional<QList<QString>> activeMaterialIDs = item.dictalineActiveMaterialIDs;
        if (QList<QString> replayed = dictalineReplayActiveMaterialIDs(item, replayEvents); !replayed.isEmpty())
            activeMaterialIDs = std::move(replayed);
        auto events = uploadRetryMaterialEvents(replayEvents, sessionID, token);
        co_await std::move(events);
        if (!self) co_return;
        const std::optional<UserProfileSnapshot> profile = currentUserProfileSnapshot();
        auto post = postTranscription(
            [=] {
                return retryRequestBody(audioBase64, sessionID, activeMaterialIDs, item.dictalineContext,
                                        item.dictalineRecentSpeechContext, profile);
            },
            onProgress, token);
        const TranscriptionData answer = co_await std::move(post);
        if (!self) co_return;
        token.checkCancelled();
        presentTranscriptRetryResult(retry, answer.text);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (self && !isCancellationError(error))
            if (auto mapped = MappedUserFacingError::fromError(error)) presentTranscriptRetryFailure(retry, *mapped);
    }
    if (self) clearTranscriptRequestTask(sessionID);
}

} // namespace ostrel
