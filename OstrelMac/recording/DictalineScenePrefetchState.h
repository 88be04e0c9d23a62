#pragma once
// The scene prefetch of a dictation turn: its id and session, the capture of the scene's inputs,
// the post that sends them, and the inputs once captured. Beside it, how the turn's readings of
// its screen end, and the reading of a scene frame a window change brought to a turn that had
// none at its start.

#include "recording/DictalineSceneCapture.h"
#include "runtime/Task.h"

#include <QString>
#include <optional>

namespace ostrel {

struct DictalineScenePrefetchState {
    std::optional<QString> dictalineScenePrefetchID;
    std::optional<QString> dictalineScenePrefetchSessionID;
    std::optional<TaskHandle<DictalineSceneCapture::SceneInputs>> dictalineScenePrefetchTask;
    std::optional<TaskHandle<void>> dictalineScenePrefetchHTTPTask;
    std::optional<DictalineSceneCapture::SceneInputs> dictalineScenePrefetchInputs;

    // Cancelled when the turn's recording stops: its readings of the screen take no more and end
    // with what they have read, so the upload that awaits them waits for no reading.
    CancellationToken dictalineSceneReadingFinish;
    // Stops what those readings still read once finished (kept for the next turn): a newer
    // turn's start cancels it; so does a reading's own cancellation before the stop.
    CancellationToken dictalineSceneReadingStop;

    // A turn with no frame at its start reads the first frame a window change brings, from then
    // on, for its upload. It posts nothing: the upload sends no prefetch id for it.
    std::optional<QString> dictalineLateSceneSessionID;
    std::optional<QString> dictalineLateSceneFrameID;
    std::optional<TaskHandle<DictalineSceneCapture::SceneInputs>> dictalineLateSceneTask;
};

} // namespace ostrel
