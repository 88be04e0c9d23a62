// The Quick Answer turn's bookkeeping around the recording: the attention capture begun at the
// start and ended when the turn stops or is cancelled, the paper lane's snapshot, and the
// processing side of a cancel.

#include "recording/RecordingStateManager.h"

#include "account/ActiveContext.h"
#include "account/NamespaceCoordinator.h"
#include "foundation/AppLogger.h"
#include "history/HistoryStore.h"
#include "quickanswer/ConversationStore.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "quickanswer/QuickAnswerDeliverySession.h"
#include "quickanswer/QuickAnswerDestinationCoordinator.h"
#include "runtime/Executor.h"
#include "runtime/MainActor.h"
#include "runtime/UserDefaults.h"

#include <QPointer>
#include <cmath>

namespace ostrel {

namespace {
const QString kZoteroBundleID = QStringLiteral("org.zotero.zotero");
} // namespace

void RecordingStateManager::beginQuickAnswerTurnCapture(const QDateTime& startedAt) {
    assertMainThread();
    QPointer<QuickAnswerAttentionController> attention(deps_.attention);
    if (auto main = Executor::main())
        main->post([attention] {
            if (attention) attention->beginQuickAnswerCapture();
        });
    qaTurn.currentTurnDictalineMaterialIds.clear();
    qaTurn.qaTurnDictalineMaterialStartIndex = int(materialSession.dictalineSessionCoordinator.materials().size());

    clearZoteroLane();
    qaTurn.qaZoteroTurnBeginEpochMs = std::llround(double(startedAt.toMSecsSinceEpoch()));
    if (qaZoteroLaneEnabled(*deps_.defaults) && materialSession.dictalineContextSnapshot &&
        materialSession.dictalineContextSnapshot->bundleID == kZoteroBundleID) {
        qaTurn.qaZoteroLaneFrozenForegroundBundleID = kZoteroBundleID;
        qaTurn.zoteroLaneSnapshotTask = spawn([](CancellationToken token) -> QCoro::Task<ZoteroContextResponse> {
            auto get = ZoteroLaneClient::shared().fetchContext(std::nullopt, std::nullopt, std::move(token));
            co_return co_await std::move(get);
        });
    }
}

void RecordingStateManager::clearZoteroLane() {
    if (qaTurn.zoteroLaneSnapshotTask) qaTurn.zoteroLaneSnapshotTask->cancel();
    qaTurn.zoteroLaneSnapshotTask.reset();
    qaTurn.qaZoteroLaneActive = false;
    qaTurn.qaZoteroLaneFrozenSnapshot.reset();
    qaTurn.qaZoteroLaneFrozenForegroundBundleID.reset();
    qaTurn.qaZoteroTurnBeginEpochMs.reset();
    qaTurn.qaZoteroTurnEndEpochMs.reset();
}

QCoro::Task<bool> RecordingStateManager::freezeZoteroLaneSnapshot(std::function<bool()> isCurrentRound) {
    assertMainThread();
    QPointer<RecordingStateManager> self(this);
    ZoteroContextResponse snapshot;
    if (qaTurn.zoteroLaneSnapshotTask) {
        try {
            auto value = qaTurn.zoteroLaneSnapshotTask->value();
            snapshot = co_await std::move(value);
        } catch (...) {
            // An unreachable plug-in leaves the turn without the paper lane.
            snapshot = ZoteroContextResponse{};
        }
    }
    if (!self || !isCurrentRound()) co_return false;
    qaTurn.zoteroLaneSnapshotTask.reset();
    if (snapshot.isUsableSnapshot()) {
        qaTurn.qaZoteroLaneActive = true;
        qaTurn.qaZoteroLaneFrozenSnapshot = snapshot;
        AppLogger::shared().log(AppLogger::Level::info, AppLogger::Event::zoteroLaneRoute,
                                {{QStringLiteral("action"), QStringLiteral("press_snapshot_ready")},
                                 {QStringLiteral("has_identity"), true}});
    } else {
        qaTurn.qaZoteroLaneActive = false;
        qaTurn.qaZoteroLaneFrozenSnapshot = ZoteroContextResponse{};
        if (qaTurn.qaZoteroLaneFrozenForegroundBundleID == kZoteroBundleID)
            AppLogger::shared().log(AppLogger::Level::warn, AppLogger::Event::zoteroLaneRoute,
                                    {{QStringLiteral("action"), QStringLiteral("press_snapshot_unavailable")}});
    }
    co_return true;
}

void RecordingStateManager::endQuickAnswerAttentionCapture() {
    QPointer<QuickAnswerAttentionController> attention(deps_.attention);
    qaTurn.endQuickAnswerCaptureTask = spawn([attention]() -> QCoro::Task<void> {
        if (attention) attention->endQuickAnswerCapture();
        co_return;
    });
}

void RecordingStateManager::cleanUpCancelledQuickAnswerTurn() {
    assertMainThread();
    if (recordingMode.get() == RecordingMode::qa)
        if (const std::shared_ptr<HistoryStore> store = currentHistoryStore();
            store && !deps_.attention->turnId.isEmpty())
            QuickAnswerDeliverySession::cancelTranscribingRecord(*store, deps_.attention->turnId);
    const QString conversationID = deps_.attention->qaConversationID();
    QuickAnswerProviderBridges::cancelTurnInAllBridges(conversationID);
    QuickAnswerDestinationCoordinator::shared().resetSelection();
    if (recordingMode.get() == RecordingMode::qa && deps_.attention->conversationModel)
        deps_.attention->conversationModel->cancelStreamingTurns();
}

bool RecordingStateManager::cancelLiveQuickAnswerTurn() {
    assertMainThread();
    const std::shared_ptr<QAConversationSession> session = ConversationStore::shared().active;
    if (!session) return true;
    const std::shared_ptr<QATurnHandle> live = session->firstTurnInFlight();
    if (!live) return true;
    live->cancel(false);
    return false;
}

} // namespace ostrel
