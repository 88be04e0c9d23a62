// A released dictation's way to the transcription endpoint: the hand-off that waits for the
// turn's captures, the upload of its audio with context, the materials-only request of a turn
// without speech, the rate-limit retries, the composed delivery text, and the hand-over to the
// result handler.

#include "recording/RecordingStateManager.h"

#include "account/ActiveContext.h"
#include "account/DomainProfileStore.h"
#include "account/NamespaceCoordinator.h"
#include "backend/BackendManager.h"
#include "backend/BackendResult.h"
#include "backend/DictalineMaterialEventQueue.h"
#include "backend/ScreenshotTextRecognizer.h"
#include "backend/TranscribeRequest.h"
#include "backend/TranscriptionData.h"
#include "dictation/DictalineDeliveryPlan.h"
#include "dictation/DictalineDeliveryRenderMode.h"
#include "dictation/DictalineMaterialBlock.h"
#include "dictation/DictalineRecentSpeechContextStore.h"
#include "foundation/AppLogger.h"
#include "foundation/URLError.h"
#include "history/DictionaryProvider.h"
#include "recording/DictalineActivitySession.h"
#include "recording/DictalineSceneCapture.h"
#include "recording/RateLimitRetry.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"

#include <QPointer>
#include <algorithm>

namespace ostrel {

namespace {

const QString transcribePath = QStringLiteral("/api/transcribe");

std::optional<QString> nonEmpty(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    return text;
}

} // namespace

// ---- Composition ----

QString RecordingStateManager::composeTranscriptDeliveryText(const QString& text,
                                                             const TranscriptRequestContext& context) const {
    QList<DLMaterial> summarised;
    for (const DLMaterial& m : context.materials) {
        if (m.type.kind == DLMaterialType::Kind::ocrText) continue;
        if (!context.activeMaterialIDs.isEmpty() && !context.activeMaterialIDs.contains(uuidUpper(m.id))) continue;
        summarised.append(m);
    }
    std::stable_sort(summarised.begin(), summarised.end(), [](const DLMaterial& a, const DLMaterial& b) {
        if (a.capturedAt != b.capturedAt) return a.capturedAt < b.capturedAt;
        return uuidUpper(a.id) < uuidUpper(b.id);
    });
    const DictalineDeliveryPlan plan = DictalineDeliveryPlan::make(context.focusSnapshot, summarised);
    QSet<QString> rendered;
    const QList<QString> summaries = materialSummaries(summarised, rendered, plan);
    return joinTranscriptAndBlocks(text, summaries);
}

void RecordingStateManager::clearTranscriptRequestTask(const QString& sessionID) {
    assertMainThread();
    if (transcriptDelivery.transcriptRequestTaskSessionID != sessionID) return;
    transcriptDelivery.transcriptRequestTask.reset();
    transcriptDelivery.transcriptRequestTaskSessionID.reset();
}

// ---- The audio upload ----

QCoro::Task<void>
RecordingStateManager::uploadTranscript(TranscriptRequestContext context, QString audioBase64, bool useRecentSpeech,
                                        std::optional<DictalineSceneCapture::SceneInputs> sceneInputs,
                                        std::optional<TaskHandle<DictalineSceneCapture::SceneInputs>> sceneTask,
                                        std::optional<QString> scenePrefetchID, std::function<void(double)> onProgress,
                                        bool useActivityTarget, CancellationToken token) {
    QPointer<RecordingStateManager> self(this);
    const QString sessionID = context.sessionID;
    const std::shared_ptr<DictalineDeixisTurn> pointing = dictalineDeixisTurn;
    try {
        if (useRecentSpeech) {
            QList<DictalineRecentSpeechContext> recent =
                DictalineRecentSpeechContextStore::shared().context(context.dictalineContext, sessionID, clock().now());
            context = context.withRecentSpeechContext(recent.isEmpty() ? std::nullopt : std::optional(recent));
        } else {
            context = context.withRecentSpeechContext(std::nullopt);
        }
        if (!sceneInputs && sceneTask) {
            auto awaited = sceneTask->value();
            sceneInputs = co_await std::move(awaited);
            if (!self) co_return;
        }
        if (!sceneInputs) {
            // Nothing read the scene frame while the user spoke (it came with the release): its
            // selected text goes, and the release does not wait for a reading of its screen.
            static ScreenshotTextRecognizer recognizer;
            CancellationToken released;
            released.cancel();
            auto captured =
                DictalineSceneCapture::captureInputs(context.dictalineFrames, recognizer, token, {}, released);
            sceneInputs = co_await std::move(captured);
            if (!self) co_return;
        }
        const bool sceneHasText = DictalineSceneCapture::hasText(*sceneInputs);
        const QList<QString> terms = DictionaryProvider::shared().vocabularyHint(DictionaryProvider::maxHintTerms);
        const QString polishMode = toString(currentPolishMode());
        token.checkCancelled();

        const auto makeBody = [&]() {
            TranscribeRequest body;
            body.audioData = audioBase64;
            body.polish = true;
            body.sessionID = sessionID;
            if (!context.activeMaterialIDs.isEmpty()) body.activeMaterialIDs = context.activeMaterialIDs;
            body.context =
                DictalineContext::make(context.dictalineContext, sceneInputs->screenOcrText, sceneInputs->selectedText,
                                       terms.isEmpty() ? std::nullopt : std::optional(terms));
            body.recentSpeechContext = context.recentSpeechContext;
            body.inputMode = DictalineTranscribeInputMode::audio;
            body.clientCapabilities = QList<DictalineClientCapability>{DictalineClientCapability::materialsOnlyV1};
            if (pointing) {
                body.clientCapabilities->append(DictalineClientCapability::deixisBatchV1);
                body.requireWordTimestamps = true;
            }
            if (const auto profile = NamespaceCoordinator::shared().currentContext.get();
                profile && profile->domainProfile())
                body.userProfile = profile->domainProfile()->snapshot();
            if (!trimmedWhitespaceAndNewlines(polishMode).isEmpty()) body.polishMode = polishMode;
            if (context.focusSnapshot) {
                body.targetBundleID = nonEmpty(context.focusSnapshot->targetAppBundleID);
                body.targetAppName = nonEmpty(context.focusSnapshot->targetAppName);
            }
            if (sceneHasText && scenePrefetchID)
                body.scenePrefetchID = nonEmpty(trimmedWhitespaceAndNewlines(*scenePrefetchID));
            return body;
        };
        auto post = postTranscription(makeBody, onProgress, token);
        const TranscriptionData answer = co_await std::move(post);
        if (!self) co_return;
        token.checkCancelled();
        QList<DLMaterial> pointed;
        if (pointing) {
            auto batch = finalizeDictalineDeixisBatch(pointing, answer, token);
            pointed = co_await std::move(batch);
            if (!self) co_return;
            token.checkCancelled();
        }

        TranscriptRequestContext handoff = requestContextWithLiveFocus(context, useActivityTarget);
        handoff.materials.append(pointed);
        BackendResult result;
        result.transcript = answer.text;
        result.deliveryText = composeTranscriptDeliveryText(answer.text, handoff);
        const bool taken = handleTranscriptResult(handoff, result);
        if (pointing) clearDictalineDeixisCropsOnceCopied(pointing, handoff);
        const bool sameAccount =
            !context.resultAttribution || context.resultAttribution->contextGeneration == currentContextGeneration();
        if (taken && useRecentSpeech && sameAccount)
            DictalineRecentSpeechContextStore::shared().record(
                sessionID, answer.text, answer.rawText, context.dictalineContext,
                context.startedAt.value_or(clock().now()), clock().now());
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (self) {
            if (pointing) closeDeixisTurn(pointing);
            if (!isCancellationError(error))
                if (auto mapped = MappedUserFacingError::fromError(error))
                    handleTranscriptResult(context, BackendResult::failure(*mapped, ErrorSurface::dictaline));
        }
    }
    if (self) clearTranscriptRequestTask(sessionID);
}

// ---- The materials-only request ----

QCoro::Task<void> RecordingStateManager::runMaterialsOnlyTranscriptRequest(TranscriptRequestContext context,
                                                                           TranscriptRequestContext replayContext,
                                                                           QList<QString> activeMaterialIDs,
                                                                           bool useActivityTarget,
                                                                           CancellationToken token) {
    QPointer<RecordingStateManager> self(this);
    const QString sessionID = context.sessionID;
    try {
        auto ask = withRateLimitRetries<TranscriptionData>(
            clock(), token, [sessionID, activeMaterialIDs, context](int) -> QCoro::Task<TranscriptionData> {
                auto request = BackendManager::shared().transcribeMaterialsOnly(sessionID, activeMaterialIDs,
                                                                                context.dictalineContext);
                TranscriptionData data = co_await std::move(request);
                co_return data;
            });
        const TranscriptionData reply = co_await std::move(ask);
        if (!self) co_return;
        token.checkCancelled();
        const TranscriptRequestContext delivery = requestContextWithLiveFocus(context, useActivityTarget);
        BackendResult result;
        result.transcript = reply.text;
        result.deliveryText = composeTranscriptDeliveryText(reply.text, context);
        AppLogger::shared().log(AppLogger::Level::info, AppLogger::Event::transcriptionCompleted,
                                {{QStringLiteral("request_type"), QStringLiteral("materials_only")},
                                 {QStringLiteral("session_id"), sessionID},
                                 {QStringLiteral("active_material_count"), qint64(activeMaterialIDs.size())},
                                 {QStringLiteral("delivery_length"), qint64(graphemeCount(*result.deliveryText))},
                                 {QStringLiteral("backend_delivery_length"),
                                  qint64(reply.deliveryText ? graphemeCount(*reply.deliveryText) : 0)}});
        handleTranscriptResult(delivery, result);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (self && !isCancellationError(error))
            if (auto mapped = MappedUserFacingError::fromError(error))
                handleTranscriptResult(context, BackendResult::failure(*mapped, ErrorSurface::dictaline));
    }
    if (self) clearTranscriptRequestTask(replayContext.sessionID);
}

// ---- Submission ----

void RecordingStateManager::submitAudioTranscript() {
    assertMainThread();
    const TranscriptRequestContext context = makeTranscriptRequestContext();
    if (!context.audioWAV) {
        deixisSessionCleanup();
        reportMissingTranscriptAudio(context);
        return;
    }
    const QString audio = QString::fromLatin1(context.audioWAV->toBase64());
    materialSession.inFlightDictalineRequestContext = context.dictalineContext;
    std::optional<QString> prefetchID;
    std::optional<DictalineSceneCapture::SceneInputs> prefetchInputs;
    std::optional<TaskHandle<DictalineSceneCapture::SceneInputs>> prefetchTask;
    if (scenePrefetch.dictalineScenePrefetchSessionID == context.sessionID) {
        prefetchID = scenePrefetch.dictalineScenePrefetchID;
        prefetchInputs = scenePrefetch.dictalineScenePrefetchInputs;
        prefetchTask = scenePrefetch.dictalineScenePrefetchTask;
    } else if (scenePrefetch.dictalineLateSceneSessionID == context.sessionID) {
        // The reading of a scene frame a window change brought is awaited as a prefetch's would
        // be; without a prefetch id, none is sent.
        const std::optional<DictalineFrame> scene = DictalineSceneCapture::sceneFrame(context.dictalineFrames);
        if (scene && scene->id == scenePrefetch.dictalineLateSceneFrameID)
            prefetchTask = scenePrefetch.dictalineLateSceneTask;
    }
    const bool useRecentSpeech = enhancedVoiceInputEnabled() && !activePracticeTranscriptSession;
    const bool useActivityTarget = progressUIEnabled();
    std::function<void(double)> onProgress;
    if (useActivityTarget) {
        QPointer<DictalineActivitySession> activity(deps_.activity);
        const QString id = context.sessionID;
        onProgress = [activity, id](double fraction) {
            if (activity) activity->apply(DictalineActivitySession::UploadProgress{id, fraction});
        };
    }
    if (transcriptDelivery.transcriptRequestTask) transcriptDelivery.transcriptRequestTask->cancel();
    transcriptDelivery.transcriptRequestTaskSessionID = context.sessionID;
    transcriptDelivery.transcriptRequestTask =
        spawn([this, context, audio, useRecentSpeech, prefetchInputs, prefetchTask, prefetchID, onProgress,
               useActivityTarget](CancellationToken token) {
            return uploadTranscript(context, audio, useRecentSpeech, prefetchInputs, prefetchTask, prefetchID,
                                    onProgress, useActivityTarget, token);
        });
}

void RecordingStateManager::submitMaterialsOnlyTranscript() {
    assertMainThread();
    const TranscriptRequestContext context = makeTranscriptRequestContext();
    if (context.activeMaterialIDs.isEmpty()) {
        reportNoSpeechResult(context);
        return;
    }
    materialSession.inFlightDictalineRequestContext = context.dictalineContext;
    const TranscriptRequestContext replay = context.withRecentSpeechContext(std::nullopt);
    const bool useActivityTarget = progressUIEnabled();
    if (transcriptDelivery.transcriptRequestTask) transcriptDelivery.transcriptRequestTask->cancel();
    transcriptDelivery.transcriptRequestTaskSessionID = context.sessionID;
    transcriptDelivery.transcriptRequestTask = spawn([this, context, replay,
                                                      useActivityTarget](CancellationToken token) {
        return runMaterialsOnlyTranscriptRequest(context, replay, context.activeMaterialIDs, useActivityTarget, token);
    });
}

QCoro::Task<void> RecordingStateManager::waitForOCRTasks(std::optional<QString> sessionID, double timeoutSeconds) {
    if (!sessionID) co_return;
    QPointer<RecordingStateManager> self(this);
    const bool spatial = spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn;
    const Clock::Duration start = clock().uptime();
    const Clock::Duration limit = Clock::fromSeconds(timeoutSeconds);
    const auto pending = [&] {
        return std::any_of(self->materialSession.dictalineOCRTasks.cbegin(),
                           self->materialSession.dictalineOCRTasks.cend(),
                           [&](const DictalineOCRTaskState& job) { return job.sessionID == *sessionID; });
    };
    const auto cancelled = [&] {
        return self->transcriptDelivery.transcriptSubmissionHandoffTask &&
               self->transcriptDelivery.transcriptSubmissionHandoffTask->isCancelled();
    };
    while (self && pending()) {
        const Clock::Duration elapsed = clock().uptime() - start;
        if (cancelled() || elapsed >= limit) break;
        const Clock::Duration nap = std::min<Clock::Duration>(limit - elapsed, std::chrono::milliseconds(10));
        auto sleep = clock().sleep(nap);
        co_await std::move(sleep);
    }
    // A spatial turn must not deliver text that OCR may still change; others go on without it.
    if (self && spatial) cancelOCRTasks(sessionID);
}

void RecordingStateManager::startTranscriptSubmissionHandoff(bool audio) {
    restartSubmissionTask(
        [audio](QPointer<RecordingStateManager> manager, QUuid handoffID, QString sessionID) -> QCoro::Task<void> {
            if (!manager) co_return;
            bool withAudio = audio;
            const auto checkpoint = [&] {
                const bool ok = manager &&
                                !(manager->transcriptDelivery.transcriptSubmissionHandoffTask &&
                                  manager->transcriptDelivery.transcriptSubmissionHandoffID == handoffID &&
                                  manager->transcriptDelivery.transcriptSubmissionHandoffTask->isCancelled()) &&
                                manager->isCurrentTranscriptSession(sessionID);
                if (!ok && manager) manager->finishSubmissionHandoff(handoffID);
                return ok;
            };
            if (!checkpoint()) co_return;
            auto focus = manager->awaitReleaseFocus(sessionID);
            const bool focused = co_await std::move(focus);
            if (!manager) co_return;
            if (!focused) {
                manager->finishSubmissionHandoff(handoffID);
                co_return;
            }
            const bool spatial = manager->spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn;
            if (spatial) {
                auto drain = manager->awaitDictalineScreenshotDrain(
                    sessionID, Clock::fromSeconds(RecordingScreenshotState::screenshotDrainTimeoutSeconds),
                    [&] { return !checkpoint(); });
                co_await std::move(drain);
                if (!checkpoint()) co_return;
            }
            auto ocr = manager->waitForOCRTasks(sessionID, 0.5);
            co_await std::move(ocr);
            if (!checkpoint()) co_return;
            // A spatial turn's mutations run through the barrier: the request reads a still list.
            if (spatial) {
                auto settled = manager->settleMaterialMutations(sessionID);
                co_await std::move(settled);
                if (!checkpoint()) co_return;
                auto sealing = manager->sealDictalineAnnotationTurn(sessionID);
                const std::optional<DictalineAnnotationSeal> seal = co_await std::move(sealing);
                if (!checkpoint()) co_return;
                // The speech of a deleted material is not sent; nothing else left means materials only.
                if (withAudio && seal && !manager->prepareDictalineTranscriptionAudio(*seal)) withAudio = false;
            }
            auto flush = DictalineMaterialEventQueue::shared().flush(sessionID, 250'000'000);
            co_await std::move(flush);
            co_await mainActor();
            if (!checkpoint()) co_return;
            if (withAudio)
                manager->submitAudioTranscript();
            else
                manager->submitMaterialsOnlyTranscript();
            manager->finishSubmissionHandoff(handoffID);
        });
}

} // namespace ostrel
