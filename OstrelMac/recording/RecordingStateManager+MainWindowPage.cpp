// Opening the main window on a page for an outcome that needs the user there.

#include "recording/RecordingStateManager.h"

#include "runtime/MainActor.h"

namespace ostrel {

void RecordingStateManager::openMainWindow(SidebarPage page) {
    assertMainThread();
    requestMainWindowPage(page);
}

} // namespace ostrel
