#include "delivery/TextInjector.h"

#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "runtime/MainActor.h"

namespace ostrel {

FocusSnapshot TextInjector::captureFocusSnapshot() {
    assertMainThread();
    FocusSnapshot snapshot;
    const auto app = Platform::shared().workspace().frontmostApplication();
    if (!app) return snapshot;
    snapshot.targetAppName = app->localizedName;
    snapshot.targetAppBundleID = app->bundleIdentifier;
    snapshot.canInject = true;
    snapshot.detectionHit = QStringLiteral("frontmost");
    return snapshot;
}

} // namespace ostrel
