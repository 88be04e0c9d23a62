#include "delivery/TextInjector.h"

#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"

namespace ostrel {

TextInjector& TextInjector::shared() { return ServiceRegistry::instance().resolve<TextInjector>(); }

FocusSnapshot TextInjector::captureFocusSnapshot() {
    assertMainThread();
    FocusSnapshot snapshot;
    const auto app = Platform::shared().workspace().frontmostApplication();
    if (!app) return snapshot;
    snapshot.targetAppName = app->localizedName;
    snapshot.targetAppBundleID = app->bundleIdentifier;
    snapshot.canInject = true;
    snapshot.detectionHit = QStringLiteral("frontmost");
    snapshot.targetAppPID = app->processIdentifier;
    return snapshot;
}

bool TextInjector::activateTarget(const FocusSnapshot& target) {
    assertMainThread();
    Workspace& workspace = Platform::shared().workspace();
    if (target.targetAppPID > 0) workspace.activate(target.targetAppPID);
    const auto front = workspace.frontmostApplication();
    if (!front) return false;
    return target.targetAppPID > 0 ? front->processIdentifier == target.targetAppPID
                                   : front->bundleIdentifier == target.targetAppBundleID;
}

// Typing and pasting are not built yet: nothing goes in, so every caller shows the text instead.
TextInjector::InjectionResult TextInjector::injectText(const QString&) { return InjectionResult::none; }

TextInjector::DeliveryResult TextInjector::inject(const QString&, const QList<QUrl>&, const FocusSnapshot&) {
    return DeliveryResult{};
}

} // namespace ostrel
