#pragma once
// The scene prefetch of a dictation turn: its id and session, the capture of the scene's inputs,
// the post that sends them, and the inputs once captured.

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
};

} // namespace ostrel
