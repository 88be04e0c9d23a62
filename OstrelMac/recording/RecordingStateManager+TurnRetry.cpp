// The error hint's retry of a failed Quick Answer or prompt turn: the same recording submitted
// again, while the manager lives and the account it was made in is still signed in.

#include "recording/RecordingStateManager.h"

namespace ostrel {

std::function<void()> RecordingStateManager::retryTurnSubmission(QPointer<RecordingStateManager> manager,
                                                                 std::optional<T4CaptureBundle> bundle,
                                                                 std::optional<QByteArray> audio, ErrorSurface surface,
                                                                 std::optional<ResultAttribution> attribution) {
    return [manager, bundle, audio, surface, attribution] {
        if (manager) manager->resubmitTurn(bundle, audio, surface, attribution);
    };
}

std::function<void()> RecordingStateManager::retryTranscriptSubmission(QPointer<RecordingStateManager> manager,
                                                                       std::optional<QAContext> context,
                                                                       std::optional<QByteArray> audio,
                                                                       ErrorSurface surface,
                                                                       std::optional<ResultAttribution> attribution) {
    return [manager, context, audio, surface, attribution] {
        if (manager) manager->runTranscriptSubmission(context, audio, surface, attribution);
    };
}

void RecordingStateManager::resubmitTurn(const std::optional<T4CaptureBundle>& bundle,
                                         const std::optional<QByteArray>& audio, ErrorSurface surface,
                                         const std::optional<ResultAttribution>& attribution) {
    if (!retryAttributionMatches(attribution)) return presentRetryRefusedForAccount();
    submitPromptRefine(bundle, audio, surface);
}

void RecordingStateManager::runTranscriptSubmission(const std::optional<QAContext>& context,
                                                    const std::optional<QByteArray>& audio, ErrorSurface surface,
                                                    const std::optional<ResultAttribution>& attribution) {
    if (!retryAttributionMatches(attribution)) return presentRetryRefusedForAccount();
    submitQuickAnswerAudio(context, audio, surface);
}

} // namespace ostrel
