#pragma once
// What a recording turn keeps while it follows the user's selections: the window it watches, the
// baseline every selection is judged against, and the one selection waiting to be committed.

#include "backend/SelectionSnapshot.h"
#include "dictation/SelectionBaselineTracker.h"
#include "runtime/Clock.h"

#include <QDateTime>
#include <QHash>
#include <QMetaObject>
#include <QString>
#include <optional>

namespace ostrel {

struct TranscriptSelectionTrackingState {
    // Raised by each tracking session; callbacks left by an older one change nothing.
    quint64 transcriptSelectionSessionToken = 0;
    std::optional<QMetaObject::Connection> transcriptSelectionWorkspaceObserver;
    // The frontmost window followed, and its process.
    std::optional<QString> transcriptSelectionWindowKey;
    qint64 transcriptSelectionTrackedPid = 0;
    std::optional<TimerHandle> transcriptSelectionPollingTimer;
    // With the tracker active, a selection counts only when it is new against the baseline.
    bool transcriptSelectionTrackerActive = true;
    std::optional<SelectionBaselineTracker> transcriptSelectionBaselineTracker;
    // With the tracker off: per normalised window key, the selection that was already there (an
    // entry may hold no text) and when it was taken.
    QHash<QString, std::optional<QString>> transcriptSelectionBaselines;
    QHash<QString, QDateTime> transcriptSelectionBaselineTimestamps;
    // A selection seen this soon after its window's empty baseline was taken is still baseline.
    static constexpr double selectionFreshSeconds = 1.1;
    static constexpr double terminalSelectionFreshSeconds = 0.5;
    // The latest selection, committed once the user has stopped selecting (and the button is up).
    std::optional<SelectionSnapshot> pendingTranscriptSelectionSnapshot;
    std::optional<TimerHandle> pendingTranscriptSelectionWorkItem;
    std::optional<double> draggingGateStartTime; // uptime seconds
    std::optional<TimerHandle> draggingGateRecheckWorkItem;
    static constexpr double transcriptSelectionCommitDelay = 0.35;
    static constexpr double draggingGateRecheckInterval = 0.15;
    bool isQueryingFinderImages = false;
    // The Finder query shortly after the user left Finder.
    std::optional<TimerHandle> finderLeaveCaptureWorkItem;
};

} // namespace ostrel
