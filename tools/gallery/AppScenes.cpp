// The application's own windows: the tray popover and the least forms of the main, onboarding
// and getting-started windows.

#include "Gallery.h"

#include "app/AppWindows.h"
#include "app/StatusBarController.h"
#include "backend/BackendManager.h"
#include "hotkeys/HotkeyManager.h"
#include "runtime/UserDefaults.h"

namespace ostrel::gallery {
namespace {

Shot popover(Stage& stage, bool connected) {
    BackendManager::shared().isConnected.set(connected);
    auto* controller = stage.hold(std::make_shared<StatusBarController>(nullptr, nullptr));
    controller->togglePopover(false);
    controller->popover()->move(40, 40);
    stage.advance(0.2);
    return Shot{controller->popover()};
}

const GalleryScenes scenes{
    {"app.tray-popover", "The tray popover: backend connected, the default hotkeys",
     [](Stage& stage) { return popover(stage, true); }},
    {"app.tray-popover-starting", "The tray popover: backend starting, the prompt hotkey not set",
     [](Stage& stage) {
         UserDefaults::standard().setString(HotkeyManager::promptKey, QString());
         HotkeyManager::shared().reloadHotkeys();
         return popover(stage, false);
     }},
    {"app.main-window", "The main window on its dashboard page",
     [](Stage& stage) {
         auto* controller = stage.hold(std::make_shared<MainWindowController>());
         controller->show(SidebarPage::dashboard);
         stage.advance(0.2);
         return Shot{controller->window()};
     }},
    {"app.onboarding", "The first-run window",
     [](Stage& stage) {
         QWidget* window = stage.own(makeOnboardingWindow([] {}));
         window->show();
         stage.advance(0.2);
         return Shot{window};
     }},
    {"app.getting-started", "The getting-started guide window",
     [](Stage& stage) {
         auto* controller = stage.hold(std::make_shared<GettingStartedGuideWindowController>());
         controller->show(GettingStartedGuideStep::hotkeys);
         stage.advance(0.2);
         return Shot{controller->window()};
     }},
};

} // namespace
} // namespace ostrel::gallery
