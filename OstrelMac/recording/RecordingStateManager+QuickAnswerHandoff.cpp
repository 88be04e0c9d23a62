// The Quick Answer release hand-off: from the release of a Quick Answer recording to its request.
// Each stage checks that the destination round captured at release is still the current one.

#include "recording/RecordingStateManager.h"

#include "account/NamespaceCoordinator.h"
#include "backend/BackendResult.h"
#include "foundation/AppLogger.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "quickanswer/QuickAnswerDestinationCoordinator.h"
#include "runtime/Executor.h"
#include "runtime/MainActor.h"
#include "transport/BackendError.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QPointer>

namespace ostrel {

namespace {
bool isCurrentRound(const RecordingStateManager::QuickAnswerDestinationSnapshot& destination) {
    const QuickAnswerDestinationCoordinator& coordinator = QuickAnswerDestinationCoordinator::shared();
    return coordinator.state->turnToken == destination.turnToken &&
           coordinator.keyGeneration() == destination.keyGeneration;
}
} // namespace

RecordingStateManager::QuickAnswerDestinationSnapshot RecordingStateManager::captureDestinationSnapshot() const {
    assertMainThread();
    const QuickAnswerDestinationCoordinator& coordinator = QuickAnswerDestinationCoordinator::shared();
    return QuickAnswerDestinationSnapshot{coordinator.state->turnToken, coordinator.keyGeneration()};
}

void RecordingStateManager::logStaleRoundCapture(const QString& stage) {
    AppLogger::shared().log(
        AppLogger::Level::info, AppLogger::Event::quickanswerRouteBlocked,
        {{QStringLiteral("reason"), QStringLiteral("stale_round_capture")}, {QStringLiteral("stage"), stage}});
}

QCoro::Task<void> RecordingStateManager::runQuickAnswerReleaseHandoff(QuickAnswerDestinationSnapshot destination,
                                                                      std::vector<AudioChunk> /*chunks*/) {
    assertMainThread();
    QPointer<RecordingStateManager> self(this);
    const int generation = screenshots.qaScreenshotCaptureGeneration;
    const auto settling = [&] {
        return self && self->screenshots.qaScreenshotCaptureGeneration == generation &&
               self->screenshots.pendingQAScreenshotCaptureCount >= 1;
    };
    if (settling()) {
        const Clock::Duration deadline =
            clock().uptime() + Clock::fromSeconds(RecordingScreenshotState::qaScreenshotSettleLimit);
        Clock& time = clock();
        const CancellationToken token = qaTurn.quickAnswerTask ? qaTurn.quickAnswerTask->token() : CancellationToken{};
        while (settling() && time.uptime() < deadline) {
            try {
                co_await time.sleep(std::chrono::milliseconds(RecordingScreenshotState::qaScreenshotSettlePollMs),
                                    token);
            } catch (...) {
                // A cancelled hand-off ends here instead of polling without a pause.
                co_return;
            }
        }
    }
    if (!self) co_return;
    if (!isCurrentRound(destination)) {
        logStaleRoundCapture(QStringLiteral("screenshot_settle"));
        co_return;
    }

    auto collect = deps_.attention->collectQuickAnswerContext(screenshots.pendingScreenshotPaths);
    const QAContext context = co_await std::move(collect);
    if (!self) co_return;
    if (!isCurrentRound(destination)) {
        logStaleRoundCapture(QStringLiteral("context_collect"));
        co_return;
    }
    closeScreenshotRound();

    auto freeze = freezeZoteroLaneSnapshot([destination] { return isCurrentRound(destination); });
    const bool frozen = co_await std::move(freeze);
    if (!self) co_return;
    if (!frozen) {
        logStaleRoundCapture(QStringLiteral("zotero_snapshot"));
        co_return;
    }

    lastQAContext = context;
    lastT4Resources.reset();
    lastT4References.reset();
    lastT4CaptureBundle.reset();

    QuickAnswerDestinationCoordinator& coordinator = QuickAnswerDestinationCoordinator::shared();
    const bool routed = coordinator.validateCommittedDestination(destination.turnToken, destination.keyGeneration);
    if (!isCurrentRound(destination)) {
        logStaleRoundCapture(QStringLiteral("route_apply"));
        co_return;
    }
    if (!routed) {
        // A refused route sends nothing, whichever conversation its block was recorded for.
        coordinator.showRouteBlockedHint();
        resetQuickAnswerRecordingState();
        co_return;
    }
    submitQuickAnswerAudio(context, std::nullopt, ErrorSurface::qa);
}

void RecordingStateManager::submitQuickAnswerAudio(std::optional<QAContext> context, std::optional<QByteArray> audio,
                                                   ErrorSurface errorSurface) {
    const bool onMain = isMainThread();
    // A retry from the error hint is a turn of its own.
    if (onMain) beginProcessingTurnIfNone();
    std::optional<ResultAttribution> attribution = onMain ? makeResultAttribution() : std::nullopt;
    if (onMain && !attribution) {
        // Signed out: the turn still names the account context it was asked in.
        attribution.emplace();
        attribution->contextGeneration =
            testContextGenerationOverride.value_or(NamespaceCoordinator::shared().contextGeneration());
        attribution->audioWAV = lastAudioWAV;
        attribution->recordingStartedAt = recordingStartTime;
        attribution->qaContext = lastQAContext;
        attribution->turnID = processingTurnID;
    }
    const std::optional<QByteArray> wav = audio ? audio : lastAudioWAV;
    QPointer<RecordingStateManager> self(this);
    if (!wav) {
        if (!onMain || isAttributionCurrent(attribution)) {
            isProcessing.set(false);
            deps_.widgets->hideTransientWidget();
        }
        presentAudioEncodingFailure(RecordingMode::qa, attribution, errorSurface);
        return;
    }
    if (!deps_.askQuickAnswer) {
        qaTurn.quickAnswerTask =
            spawn([self, context, wav = *wav, attribution, errorSurface](CancellationToken token) -> QCoro::Task<void> {
                if (!self) co_return;
                auto turn = self->quickAnswerTurnTask(context, wav, attribution, errorSurface, token);
                co_await std::move(turn);
            });
        return;
    }
    // A stand-in answerer (tests): its result is presented as a whole.
    auto ask = deps_.askQuickAnswer;
    const QAContext asked = context.value_or(QAContext{});
    qaTurn.quickAnswerTask =
        spawn([self, ask, asked, wav = *wav, attribution, errorSurface](CancellationToken token) -> QCoro::Task<void> {
            std::optional<BackendResult> result;
            try {
                auto answer = ask(wav, asked, token);
                result = co_await std::move(answer);
            } catch (...) {
                // A cancelled request maps to nothing and shows nothing.
                if (auto mapped = MappedUserFacingError::fromError(std::current_exception()))
                    result = BackendResult::failure(std::move(*mapped), errorSurface);
            }
            if (!result || token.isCancelled()) co_return;
            if (!result->errorSurface && result->mappedError) result->errorSurface = errorSurface;
            presentTurnResultOnMain(std::move(*result), self, RecordingMode::qa, attribution);
        });
}

void RecordingStateManager::presentTurnResultOnMain(BackendResult result, QPointer<RecordingStateManager> manager,
                                                    RecordingMode mode, std::optional<ResultAttribution> attribution) {
    auto main = Executor::main();
    if (!main) return;
    main->post([result = std::move(result), manager, mode, attribution = std::move(attribution)]() mutable {
        if (manager) manager->presentTurnResult(mode, std::move(result), std::move(attribution));
    });
}

} // namespace ostrel
