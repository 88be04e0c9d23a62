// A released Quick Answer recording on its way to the submission: the early record of an agent
// conversation, the road (the one-request pipeline, the paper lane, or the question's transcription), the
// cancel and destination checks, the material flush and the turn's bundle. A failure before the
// submission shows a hint whose retry asks the whole turn again with the same audio.

#include "recording/RecordingStateManager.h"

#include "backend/DictalineMaterialEventQueue.h"
#include "history/HistoryStore.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "quickanswer/QuickAnswerDeliverySession.h"
#include "quickanswer/QuickAnswerDestinationCoordinator.h"
#include "quickanswer/QuickAnswerDispatchPreparer.h"
#include "recording/TurnErrorKinds.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QPointer>

namespace ostrel {

namespace {

constexpr quint64 kMaterialFlushTimeoutNs = 1'000'000'000;

// Ends the record of the turn's early attempt unless another path has ended it.
void endEarlyRecord(const std::shared_ptr<QuickAnswerDeliverySession>& session,
                    const QuickAnswerDeliveryRecord::Event& event) {
    if (!session || QuickAnswerDeliveryRecord::isTerminal(session->record.stage)) return;
    session->recordEvent(event);
}

} // namespace

bool RecordingStateManager::isProviderRoutedConversation(const QString& conversationID) const {
    assertMainThread();
    const QuickAnswerDestinationCoordinator& destinations = QuickAnswerDestinationCoordinator::shared();
    if (destinations.lastRouteBlock && destinations.blockedConversationID == conversationID) return true;
    return agentModelSelection(conversationID).has_value();
}

QCoro::Task<void> RecordingStateManager::quickAnswerTurnTask(std::optional<QAContext> context, QByteArray audioWAV,
                                                             std::optional<ResultAttribution> attribution,
                                                             ErrorSurface surface, CancellationToken token) {
    assertMainThread();
    QPointer<RecordingStateManager> self(this);
    QuickAnswerAttentionController& attention = *deps_.attention;
    const QString conversationID = attention.qaConversationID();
    const std::optional<QDateTime> startedAt =
        attribution && attribution->recordingStartedAt ? attribution->recordingStartedAt : recordingStartTime;
    const auto duration = [this, startedAt]() -> std::optional<double> {
        if (!startedAt) return std::nullopt;
        return double(startedAt->msecsTo(clock().now())) / 1000.0;
    };
    const std::optional<QByteArray> historyAudio =
        attribution && attribution->audioWAV ? attribution->audioWAV : lastAudioWAV;
    std::shared_ptr<QuickAnswerDeliverySession> session;
    std::exception_ptr failure;
    try {
        // 1. An agent conversation's question is recorded before its transcription.
        if (const std::optional<QuickAnswerModelSelection> selection = agentModelSelection(conversationID)) {
            std::shared_ptr<HistoryStore> store =
                attribution ? std::dynamic_pointer_cast<HistoryStore>(attribution->historyStore) : nullptr;
            if (!store) store = currentHistoryStore();
            if (store)
                session = QuickAnswerDeliverySession::begin(store, conversationID, attention.turnId,
                                                            attention.conversationViewModel(conversationID), selection,
                                                            context, audioWAV, duration());
        }
        // 2. The destination round, to tell whether the menu started another turn meanwhile.
        const QuickAnswerDestinationSnapshot round = captureDestinationSnapshot();

        // 3. The paper lane's frozen state is this turn's only; a later turn never sees it.
        ZoteroLaneTurnInputs laneInputs = takeZoteroLaneTurnInputs();

        // 4.-7. The release's final frame, the lane's route check, then the road.
        auto finish = attention.finishPushToTalkCapture();
        co_await std::move(finish);
        if (!self) co_return;
        checkZoteroLaneRoute(laneInputs);
        const bool laneApplies = laneInputs.snapshot && !laneInputs.windowMissing;
        const bool providerRouted = isProviderRoutedConversation(conversationID);

        // 8. The whole turn as one request to the backend.
        if (!providerRouted && !laneApplies && qaAttentionBackendTurnPipelineEnabled(*deps_.defaults)) {
            auto capture = captureQuickAnswerAttentionTurn(
                context.value_or(QAContext{}), QString::fromLatin1(audioWAV.toBase64()), audioWAV, attribution, token);
            co_await std::move(capture);
            co_return;
        }

        // 9.-10. The question's transcription, by the paper lane when it takes the turn.
        const std::optional<DictalineContext> questionContext =
            quickAnswerTranscriptionContext(context.value_or(QAContext{}));
        const QString sessionID = conversationID.isEmpty() ? newUuidUpper() : conversationID;
        std::optional<TranscriptionData> laneTranscription;
        if (laneApplies && !providerRouted) {
            auto lane = handOffToPaperLane(
                laneInputs, providerRouted, audioWAV, context, attribution,
                boundQuickAnswerTranscriber(questionContext, sessionID, currentUserProfileSnapshot()), token);
            PaperLaneHandOff handOff = co_await std::move(lane);
            if (!self) co_return;
            switch (handOff.kind) {
            case PaperLaneHandOff::Kind::ended:
                co_return;
            case PaperLaneHandOff::Kind::failed:
                if (handOff.error) std::rethrow_exception(handOff.error);
                co_return;
            case PaperLaneHandOff::Kind::fallback:
                laneTranscription = std::move(handOff.transcription);
                break;
            case PaperLaneHandOff::Kind::notTaken:
                break;
            }
        }
        TranscriptionData transcription;
        if (laneTranscription) {
            transcription = std::move(*laneTranscription);
        } else {
            auto transcribe = transcribeQuickAnswerQuestion(audioWAV, questionContext, sessionID,
                                                            currentUserProfileSnapshot(), token);
            transcription = co_await std::move(transcribe);
            co_await mainActor();
            if (!self) co_return;
        }

        // 11. Cancelled while the question was transcribed (only a turn of the account in front).
        if (isAttributionCurrent(attribution) && processingCancelled) {
            endEarlyRecord(session, QuickAnswerDeliveryRecord::Event::cancelled());
            processingCancelled = false;
            attention.endQuickAnswerCapture();
            co_return;
        }

        // 12. Materials sent during the turn reach the backend first.
        if (!conversationID.isEmpty()) {
            try {
                auto flush = DictalineMaterialEventQueue::shared().flush(conversationID, kMaterialFlushTimeoutNs);
                co_await std::move(flush);
            } catch (...) {
                // A flush that fails only leaves the backend without those events.
            }
            co_await mainActor();
            if (!self) co_return;
        }

        // 13. The destination menu began another turn: this one ends quietly.
        const QuickAnswerDestinationSnapshot now = captureDestinationSnapshot();
        if (now.turnToken != round.turnToken || now.keyGeneration != round.keyGeneration) {
            endEarlyRecord(session, QuickAnswerDeliveryRecord::Event::cancelled());
            co_return;
        }

        // 14.-16. The bundle and the submission.
        QuickAnswerSubmission submission;
        submission.question = transcription.text;
        submission.bundle = exportQuickAnswerTurnBundle(transcription, context);
        submission.context = context;
        submission.questionLanguage = transcription.language;
        submission.audioWAV = historyAudio;
        submission.duration = duration();
        submission.attribution = attribution;
        submission.previousDeliverySession = session;
        submission.token = token;
        auto submit = submitQuickAnswerTurn(std::move(submission));
        co_await std::move(submit);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    co_await mainActor();
    if (!self) co_return;
    presentQuickAnswerTurnTaskError(failure, session, context, audioWAV, attribution, surface);
}

void RecordingStateManager::presentQuickAnswerTurnTaskError(const std::exception_ptr& error,
                                                            const std::shared_ptr<QuickAnswerDeliverySession>& session,
                                                            const std::optional<QAContext>& context,
                                                            const QByteArray& audioWAV,
                                                            const std::optional<ResultAttribution>& attribution,
                                                            ErrorSurface surface) {
    assertMainThread();
    if (isCancellationError(error))
        endEarlyRecord(session, QuickAnswerDeliveryRecord::Event::cancelled());
    else
        endEarlyRecord(session, QuickAnswerDeliveryRecord::Event::failed(
                                    QuickAnswerDeliverySession::failureRecord(error, std::nullopt),
                                    QuickAnswerDeliverySession::isDeliveryUncertain(error)));
    deps_.attention->endQuickAnswerCapture();
    const std::optional<MappedUserFacingError> mapped = MappedUserFacingError::fromError(error);
    if (!mapped || !isAttributionCurrent(attribution)) return;
    isProcessing.set(false);
    recordingMode.set(std::nullopt);
    deps_.widgets->hideTransientWidget();
    QPointer<RecordingStateManager> self(this);
    auto retry = [self, context, audioWAV, surface] {
        if (self) self->submitQuickAnswerAudio(context, audioWAV, surface);
    };
    deps_.widgets->showErrorHint(ErrorPresentation{*mapped, surface, errorButton(failedTurnActionKind(*mapped), retry),
                                                   std::nullopt, std::nullopt});
    reportUserFacingError(*mapped, surface);
}

} // namespace ostrel
