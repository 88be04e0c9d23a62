#pragma once
// The screenshots of a recording: the capture operations still running, and the Quick Answer
// round that accepts their files (its generation rises with every round, so a late file of an
// earlier round is dropped).

#include "recording/PendingScreenshotCaptureOperation.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

namespace ostrel {

struct RecordingScreenshotState {
    QHash<QUuid, PendingScreenshotCaptureOperation> pendingScreenshotCaptureOperations;

    int qaScreenshotCaptureGeneration = 0;
    bool acceptsQAScreenshotPaths = false;
    int pendingQAScreenshotCaptureCount = 0;
    QList<QString> pendingScreenshotPaths;
    // How long a released Quick Answer waits for its screenshots to arrive, and how often it looks.
    static constexpr double qaScreenshotSettleLimit = 4.0; // seconds
    static constexpr int qaScreenshotSettlePollMs = 40;
    // How long an annotated dictation's hand-off waits for its screenshots to settle.
    static constexpr double screenshotDrainTimeoutSeconds = 4.0;
};

} // namespace ostrel
