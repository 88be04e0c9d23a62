// The result of a Quick Answer or prompt turn. For now the turn ends and a failure shows its
// error hint; storing and showing a successful result comes with the result records.

#include "recording/RecordingStateManager.h"

#include "backend/BackendResult.h"
#include "runtime/MainActor.h"
#include "ui/WidgetWindowManager.h"

namespace ostrel {

void RecordingStateManager::presentTurnResult(RecordingMode mode, BackendResult result,
                                              std::optional<ResultAttribution>) {
    assertMainThread();
    if (recordingMode.get() == mode) {
        isProcessing.set(false);
        recordingMode.set(std::nullopt);
    }
    if (result.mappedError) {
        const ErrorSurface surface = result.errorSurface.value_or(ErrorSurface::recordingStart);
        deps_.widgets->showErrorHint(
            ErrorPresentation{*result.mappedError, surface, std::nullopt, std::nullopt, std::nullopt});
        reportUserFacingError(*result.mappedError, surface);
    }
}

} // namespace ostrel
