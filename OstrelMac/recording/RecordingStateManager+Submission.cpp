// The tasks that carry a released turn to its result: a dictation's hand-off (one at a time, a
// newer release replacing an older one) and a prompt recording's refine request; and the small
// steps that wind a cancelled turn down.

#include "recording/RecordingStateManager.h"

#include "backend/BackendResult.h"
#include "backend/T4BackendClient.h"
#include "promptbuilder/T4ContextTracker.h"
#include "recording/DictalineActivitySession.h"
#include "recording/RateLimitRetry.h"
#include "runtime/MainActor.h"
#include "transport/BackendError.h"
#include "ui/widgets/WidgetWindowManager.h"

namespace ostrel {

namespace {

// The refined text is the prompt turn's text; its references travel in the attribution and the
// manager's prompt fields, not in the result.
BackendResult refinedResult(const T4RefineResult& refined) {
    BackendResult result;
    result.transcript = refined.refinedText;
    return result;
}

// The refine request: off the GUI thread's bookkeeping, presented back on it. The manager may be
// gone by then; the result is then dropped. A cancelled turn stops its retries and the request in
// flight, and whatever still arrives for it is dropped.
QCoro::Task<void> runPromptRefine(QPointer<RecordingStateManager> manager, T4CaptureBundle bundle,
                                  std::optional<ResultAttribution> attribution, ErrorSurface surface,
                                  CancellationToken token) {
    std::optional<BackendResult> result;
    try {
        // A rate-limited refine is asked again from the same bundle; nothing else is retried.
        auto refine = withRateLimitRetries<T4RefineResult>(
            Clock::shared(), token, [bundle, token](int) -> QCoro::Task<T4RefineResult> {
                auto request = T4BackendClient::shared().refine(bundle, token);
                T4RefineResult value = co_await std::move(request);
                co_return value;
            });
        const T4RefineResult refined = co_await std::move(refine);
        co_await mainActor();
        if (!manager || token.isCancelled()) co_return;
        manager->lastT4References = refined.references;
        if (attribution) attribution->t4References = refined.references;
        result = refinedResult(refined);
    } catch (...) {
        // A cancelled request maps to nothing and shows nothing.
        if (auto mapped = MappedUserFacingError::fromError(std::current_exception()))
            result = BackendResult::failure(std::move(*mapped), surface);
    }
    if (!result) co_return;
    co_await mainActor();
    if (!manager || token.isCancelled()) co_return;
    manager->presentTurnResult(RecordingMode::prompt, std::move(*result), std::move(attribution));
}

} // namespace

void RecordingStateManager::restartSubmissionTask(SubmissionHandoffBody body) {
    assertMainThread();
    if (!activeTranscriptSessionID) return;
    if (transcriptDelivery.transcriptSubmissionHandoffTask)
        transcriptDelivery.transcriptSubmissionHandoffTask->cancel();
    const QUuid handoffID = QUuid::createUuid();
    transcriptDelivery.transcriptSubmissionHandoffID = handoffID;
    QPointer<RecordingStateManager> self(this);
    const QString sessionID = *activeTranscriptSessionID;
    transcriptDelivery.transcriptSubmissionHandoffTask =
        spawn([self, handoffID, sessionID, body = std::move(body)]() -> QCoro::Task<void> {
            return body(self, handoffID, sessionID);
        });
}

void RecordingStateManager::submitPromptRefine(std::optional<T4CaptureBundle> captureBundle,
                                               std::optional<QByteArray> audioWAV, ErrorSurface errorSurface) {
    const bool onMain = isMainThread();
    // A retry from the error hint is a turn of its own.
    if (onMain) beginProcessingTurnIfNone();
    const std::optional<ResultAttribution> entryAttribution = onMain ? makeResultAttribution() : std::nullopt;
    const std::optional<QByteArray> audio = audioWAV ? audioWAV : lastAudioWAV;
    QPointer<RecordingStateManager> self(this);
    if (!audio) {
        T4ContextTracker::shared().stop();
        presentAudioEncodingFailure(RecordingMode::prompt, entryAttribution, errorSurface);
        return;
    }
    T4CaptureBundle bundle = captureBundle
                                 ? *captureBundle
                                 : T4ContextTracker::shared().finishCapture(QString::fromLatin1(audio->toBase64()));
    lastT4Resources = bundle.availableResources;
    lastT4Timeline = bundle.timeline;
    lastT4SessionId = bundle.sessionId;
    lastT4CaptureBundle = bundle;
    std::optional<ResultAttribution> attribution;
    if (onMain) {
        attribution = makeResultAttribution();
        if (!attribution) attribution = entryAttribution;
    }
    auto refine = spawn([self, bundle, attribution, errorSurface](CancellationToken token) -> QCoro::Task<void> {
        return runPromptRefine(self, bundle, attribution, errorSurface, std::move(token));
    });
    if (!onMain) return;
    // One refine at a time, held so the turn's cancel reaches it.
    if (promptRefineTask) promptRefineTask->cancel();
    promptRefineTask = std::move(refine);
}

void RecordingStateManager::dismissCancelledActivity(const QString& sessionID) {
    assertMainThread();
    if (deps_.widgets->transientSessionID() == sessionID) deps_.widgets->hideTransientWidget();
    deps_.activity->apply(DictalineActivitySession::Reset{sessionID});
}

} // namespace ostrel
