// The paper-lane hand-off of a Quick Answer turn: the frozen reader state taken once, the route
// check, the lane's execution context and what each of its outcomes does to the turn.

#include "recording/RecordingStateManager.h"

#include "backend/BackendResult.h"
#include "foundation/AppLogger.h"
#include "history/HistoryStore.h"
#include "quickanswer/ConversationStore.h"
#include "quickanswer/QAZoteroLaneExecutor.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "runtime/MainActor.h"
#include "transport/BackendError.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QPointer>

namespace ostrel {

namespace {

const QString kZoteroBundle = QStringLiteral("org.zotero.zotero");
constexpr qsizetype kRecentHistoryLimit = 12;

bool isComplete(const std::optional<ZoteroContextResponse>& context) {
    return context && context->reader.present && context->item && context->attachment;
}

QList<AgentHistoryEntry> recentDialogue() {
    QList<AgentHistoryEntry> entries;
    const std::shared_ptr<QAConversationSession> session = ConversationStore::shared().active;
    if (!session) return entries;
    QList<QAAttentionHistoryMessage> messages = session->history.providerMessages();
    if (messages.size() > kRecentHistoryLimit) messages = messages.mid(messages.size() - kRecentHistoryLimit);
    for (const QAAttentionHistoryMessage& message : messages) {
        if (message.role == QStringLiteral("user"))
            entries.append({AgentHistoryEntry::Role::user, message.content});
        else if (message.role == QStringLiteral("assistant"))
            entries.append({AgentHistoryEntry::Role::assistant, message.content});
    }
    return entries;
}

} // namespace

RecordingStateManager::ZoteroLaneTurnInputs RecordingStateManager::takeZoteroLaneTurnInputs() {
    assertMainThread();
    ZoteroLaneTurnInputs inputs;
    inputs.foregroundBundleID = qaTurn.qaZoteroLaneFrozenForegroundBundleID;
    const std::optional<qint64> begin = qaTurn.qaZoteroTurnBeginEpochMs;
    const std::optional<qint64> end = qaTurn.qaZoteroTurnEndEpochMs;
    const bool window = begin && end && *end >= *begin;
    const bool usable = window && qaTurn.qaZoteroLaneActive && qaZoteroLaneEnabled(*deps_.defaults) &&
                        inputs.foregroundBundleID == kZoteroBundle && isComplete(qaTurn.qaZoteroLaneFrozenSnapshot);
    if (usable) {
        inputs.snapshot = qaTurn.qaZoteroLaneFrozenSnapshot;
        inputs.turnBeginEpochMs = *begin;
        inputs.turnEndEpochMs = *end;
        inputs.windowMissing = false;
    }
    qaTurn.qaZoteroLaneActive = false;
    qaTurn.qaZoteroLaneFrozenSnapshot.reset();
    qaTurn.qaZoteroLaneFrozenForegroundBundleID.reset();
    qaTurn.qaZoteroTurnBeginEpochMs.reset();
    qaTurn.qaZoteroTurnEndEpochMs.reset();
    return inputs;
}

void RecordingStateManager::checkZoteroLaneRoute(ZoteroLaneTurnInputs& inputs) const {
    assertMainThread();
    if (!inputs.snapshot) return;
    const bool gazeVisual = deps_.attention->hasGazeVisualEvidence();
    if (qaZoteroLaneEnabled(*deps_.defaults) && !gazeVisual && inputs.foregroundBundleID == kZoteroBundle &&
        isComplete(inputs.snapshot))
        return;
    inputs.snapshot.reset();
    inputs.windowMissing = true;
    inputs.turnBeginEpochMs = 0;
    inputs.turnEndEpochMs = 0;
    AppLogger::shared().log(AppLogger::Level::info, AppLogger::Event::zoteroLaneRoute,
                            {{QStringLiteral("action"), QStringLiteral("gaze_visual_route_preferred")}});
}

void RecordingStateManager::releaseZoteroAgentGeneration(const std::optional<QUuid>& generation) {
    if (activeZoteroAgentGeneration == generation) activeZoteroAgentGeneration.reset();
}

bool RecordingStateManager::isQuickAnswerTurnCancelled(const std::optional<ResultAttribution>& attribution) const {
    assertMainThread();
    return isAttributionCurrent(attribution) && processingCancelled;
}

void RecordingStateManager::finishZoteroLaneTurn(const QUuid& generation,
                                                 const std::optional<ResultAttribution>& attribution) {
    assertMainThread();
    releaseZoteroAgentGeneration(generation);
    if (!isAttributionCurrent(attribution)) return;
    isProcessing.set(false);
    recordingMode.set(std::nullopt);
    recordingStartTime.reset();
    lastAudioWAV.reset();
    deps_.widgets->hideTransientWidget();
}

void RecordingStateManager::finishCancelledZoteroLaneTurn(const QUuid& generation,
                                                          const std::optional<ResultAttribution>& /*attribution*/) {
    assertMainThread();
    releaseZoteroAgentGeneration(generation);
    processingCancelled = false;
    deps_.attention->endQuickAnswerCapture();
}

QCoro::Task<RecordingStateManager::PaperLaneHandOff> RecordingStateManager::handOffToPaperLane(
    ZoteroLaneTurnInputs inputs, bool providerRouted, QByteArray audioWAV, std::optional<QAContext> qaContext,
    std::optional<ResultAttribution> attribution, QuickAnswerTranscriber transcribe, CancellationToken token) {
    assertMainThread();
    std::shared_ptr<HistoryStore> store =
        attribution ? std::dynamic_pointer_cast<HistoryStore>(attribution->historyStore) : nullptr;
    if (!store) store = std::dynamic_pointer_cast<HistoryStore>(testHistoryStoreOverride);
    if (!store) store = currentHistoryStore();
    // Without a store the lane could show and record nothing: the standard road answers.
    if (!inputs.snapshot || inputs.windowMissing || providerRouted || !store) co_return PaperLaneHandOff{};

    QuickAnswerAttentionController& attention = *deps_.attention;
    QAZoteroLaneExecutionContext context;
    context.generation = QUuid::createUuid();
    activeZoteroAgentGeneration = context.generation;
    context.snapshot = *inputs.snapshot;
    context.window = ZoteroLaneTurnWindow{inputs.turnBeginEpochMs, inputs.turnEndEpochMs};
    context.wavData = audioWAV;
    context.recentHistory = recentDialogue();
    context.historyStore = store;
    context.shouldPresent = isAttributionCurrent(attribution);
    context.sessionID = attention.qaConversationID();
    context.conversationGroupID = attention.conversationGroupId;
    context.turnID = attention.turnId;
    context.qaContext = qaContext;
    context.audioWAVForHistory = attribution && attribution->audioWAV ? attribution->audioWAV : lastAudioWAV;
    const std::optional<QDateTime> startedAt =
        attribution && attribution->recordingStartedAt ? attribution->recordingStartedAt : recordingStartTime;
    if (startedAt) context.duration = double(startedAt->msecsTo(clock().now())) / 1000.0;
    context.answerer = makePaperLaneAnswerer(context.sessionID, context.turnID);

    QPointer<RecordingStateManager> self(this);
    WidgetWindowManager* widgets = deps_.widgets;
    context.surfaces.attention = &attention;
    context.surfaces.clock = &clock();
    context.surfaces.showConversation = [widgets](std::shared_ptr<QuickAnswerConversationViewModel> conversation) {
        widgets->showQuickAnswerConversationWindow(std::move(conversation));
    };
    context.surfaces.reask = [self](const QUuid& itemID) {
        if (self) self->retryQuickAnswerItem(itemID, std::nullopt);
    };
    context.surfaces.reaskEdited = [](const QUuid& itemID, const QString& question) {
        reaskEditedFromHistory(itemID, question);
    };

    QAZoteroLaneExecutor executor{context, zoteroLaneClientOverride, zoteroLaneAgentOverride};
    const QUuid generation = context.generation;
    auto run = executor.run(
        std::move(transcribe), [self, attribution] { return self && self->isQuickAnswerTurnCancelled(attribution); },
        [widgets] { widgets->hideTransientWidget(); }, token);
    const QAZoteroLaneExecutionOutcome outcome = co_await std::move(run);

    PaperLaneHandOff handOff;
    if (!self) {
        handOff.kind = PaperLaneHandOff::Kind::ended;
        co_return handOff;
    }
    using Kind = QAZoteroLaneExecutionOutcome::Kind;
    switch (outcome.kind) {
    case Kind::fallback:
        releaseZoteroAgentGeneration(generation);
        handOff.kind = PaperLaneHandOff::Kind::fallback;
        handOff.transcription = outcome.transcription;
        break;
    case Kind::failedBeforeTranscription:
        releaseZoteroAgentGeneration(generation);
        handOff.kind = PaperLaneHandOff::Kind::failed;
        handOff.error = outcome.error;
        break;
    case Kind::completed:
    case Kind::failedAfterFirstDelta:
    case Kind::answererFailed:
        finishZoteroLaneTurn(generation, attribution);
        handOff.kind = PaperLaneHandOff::Kind::ended;
        break;
    case Kind::cancelled:
        finishCancelledZoteroLaneTurn(generation, attribution);
        handOff.kind = PaperLaneHandOff::Kind::ended;
        break;
    }
    co_return handOff;
}

} // namespace ostrel
