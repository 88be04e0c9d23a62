// The crash-report event of an error hint the recording manager showed.

#include "recording/RecordingStateManager.h"

#include "recording/UserFacingErrorReport.h"

namespace ostrel {

void RecordingStateManager::reportUserFacingError(const MappedUserFacingError& mapped, ErrorSurface surface) const {
    if (deps_.telemetry) sendUserFacingErrorReport(*deps_.telemetry, mapped, surface);
}

} // namespace ostrel
