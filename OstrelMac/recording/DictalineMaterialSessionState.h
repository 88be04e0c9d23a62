#pragma once
// The materials and context of a dictation session: the context snapshot and the one in flight,
// the session coordinator with its event owners, OCR jobs and replay events, and the sources that
// add materials while the turn records (the clipboard, Finder and the Downloads folder).

#include "backend/DictalineContext.h"
#include "backend/DictalineMaterialEvent.h"
#include "dictation/DictalineClipboardCaptureAdapter.h"
#include "dictation/DictalineSessionCoordinator.h"
#include "dictation/DownloadsMaterialWatcher.h"
#include "recording/DictalineOCRTaskState.h"
#include "runtime/SerialQueue.h"

#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace ostrel {

struct DictalineMaterialSessionState {
    std::optional<DictalineContext> dictalineContextSnapshot;
    std::optional<DictalineContext> inFlightDictalineRequestContext;
    DictalineSessionCoordinator dictalineSessionCoordinator;
    QHash<QString, QString> dictalineMaterialEventSessionOwnerByMaterialID;
    QHash<QString, DictalineOCRTaskState> dictalineOCRTasks;
    QHash<QString, DictalineMaterialEventRequest> dictalineMaterialReplayEvents;
    std::unique_ptr<DictalineClipboardCaptureAdapter> dictalineClipboardCaptureAdapter;
    QList<QString> capturedFinderImagePaths;
    // Raised whenever those paths are forgotten; an image copy made for an older value is dropped.
    quint64 fileMaterialEpoch = 0;
    // The file each image material's copy was made from (copy path → original path).
    QHash<QString, QString> imageMaterialOriginalPaths;
    // Files received into the Downloads folder during a transcript turn; present only while it
    // watches, with its own queue.
    std::shared_ptr<DownloadsMaterialWatcher> downloadsMaterialWatcher;
    std::unique_ptr<SerialQueue> downloadsMaterialWatcherQueue;
    bool finderVisitedDuringSession = false;
};

} // namespace ostrel
