#pragma once
// What a Quick Answer turn keeps from its press to its answer: which dictation materials are the
// turn's, the paper lane's snapshot and time window, and the tasks that carry the turn.

#include "quickanswer/ZoteroLaneClient.h"
#include "runtime/Task.h"

#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

struct QuickAnswerTurnState {
    // The dictation materials registered before the turn began; those at this index and later
    // belong to the turn.
    int qaTurnDictalineMaterialStartIndex = 0;
    QList<QString> currentTurnDictalineMaterialIds;
    QList<QString> activeQADictalineMaterialIds;

    // The paper lane: the snapshot asked for at the press, what was frozen at release, and the
    // turn's time window (milliseconds since 1970).
    std::optional<TaskHandle<ZoteroContextResponse>> zoteroLaneSnapshotTask;
    bool qaZoteroLaneActive = false;
    std::optional<ZoteroContextResponse> qaZoteroLaneFrozenSnapshot;
    std::optional<QString> qaZoteroLaneFrozenForegroundBundleID;
    std::optional<qint64> qaZoteroTurnBeginEpochMs;
    std::optional<qint64> qaZoteroTurnEndEpochMs;

    // The attention capture's end, the release hand-off (then its request), and the latest
    // re-ask (cancelling it ends the run as cancelled).
    std::optional<TaskHandle<void>> endQuickAnswerCaptureTask;
    std::optional<TaskHandle<void>> quickAnswerTask;
    std::optional<TaskHandle<void>> quickAnswerRerunTask;
};

} // namespace ostrel
