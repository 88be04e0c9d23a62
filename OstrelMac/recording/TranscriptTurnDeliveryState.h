#pragma once
// What a released dictation keeps on its way to the target: the hand-off and the request that
// carry it, the delivery states adopted from the turn's delivery session, the presentation that
// shows its result, the watchdog of a delivery that never completes, the order the deliveries
// go in, and the drift monitor.

#include "delivery/DeliveryFocusHold.h"
#include "delivery/DictalineTurnDeliverySession.h"
#include "recording/DictalinePresentationToken.h"
#include "runtime/AsyncMutex.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"

#include <QList>
#include <QMetaObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

namespace ostrel {

struct TranscriptTurnDeliveryState {
    // The hand-off of the released dictation (one at a time) and the request it starts, with the
    // session that request serves.
    std::optional<TaskHandle<void>> transcriptSubmissionHandoffTask;
    std::optional<QUuid> transcriptSubmissionHandoffID;
    std::optional<TaskHandle<void>> transcriptRequestTask;
    std::optional<QString> transcriptRequestTaskSessionID;

    // The delivery session's states reach the published state in their order only.
    quint64 lastAdoptedTurnStateSequence = 0;
    std::optional<DictalineTurnDeliverySession::State> newestAdoptedTurnState;
    // Held while the turn is on its way to its target (recording, processing, choosing it).
    DeliveryFocusHold::Token turnFocusHold;

    std::optional<DictalinePresentationToken> transcriptPresentationToken;
    quint64 transcriptPresentationRevision = 0;
    static constexpr double transcriptPresentationHoldSeconds = 0.55;
    static constexpr double transcriptPresentationHoldBeforeWidgetSeconds = 0.35;

    // Ends a delivery that never completes. Come due while the session's dispatch is under way,
    // it waits for the dispatch to end.
    std::optional<TimerHandle> transcriptDeliveryWatchdog;
    std::optional<QString> transcriptDeliveryWatchdogSessionID;
    std::function<void()> dueTranscriptDeliveryWatchdog;
    static constexpr double transcriptDeliveryWatchdogSeconds = 8.0;

    // The sessions whose dispatch is under way (waiting its turn included), and the turn each
    // takes: one delivery into the target at a time.
    QList<QString> transcriptDispatchSessionIDs;
    AsyncMutex transcriptDispatchLock;

    // Whether the frontmost application left the target while the dictation is processed.
    QMetaObject::Connection transcriptDriftObserver;
    std::optional<TimerHandle> transcriptDriftRefreshWorkItem;
    std::optional<QString> transcriptDriftMonitoredSessionID;
    std::optional<QString> transcriptDriftTargetBundleID;
    static constexpr double transcriptDriftDebounceInterval = 0.15;
};

} // namespace ostrel
