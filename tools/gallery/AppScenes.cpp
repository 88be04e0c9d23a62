// The application's own windows: the tray popover, the onboarding window and the
// getting-started window (the main window has its own file).

#include "Gallery.h"

#include "app/AppWindows.h"
#include "app/StatusBarController.h"
#include "backend/BackendManager.h"
#include "hotkeys/HotkeyManager.h"
#include "runtime/UserDefaults.h"

#include <QApplication>
#include <QMenu>

namespace ostrel::gallery {
namespace {

// A tray item at a fixed place near the top right of the first screen; its menu pops up there.
class FixedTrayItem final : public StatusItemHost {
public:
    void show(const QIcon&, const QString&, std::function<void()>, std::function<void()>) override {}
    void hide() override {}
    void popUpMenu(QMenu& menu) override { menu.popup(geometry().bottomLeft()); }
    QRect geometry() const override { return {1200, 0, 24, 24}; }
};

StatusBarController& trayItem(Stage& stage) {
    return *stage.hold(std::make_shared<StatusBarController>(nullptr, std::make_unique<FixedTrayItem>()));
}

Shot popover(Stage& stage, bool connected) {
    BackendManager::shared().isConnected.set(connected);
    StatusBarController& controller = trayItem(stage);
    controller.togglePopover(false);
    stage.advance(0.2);
    return Shot{controller.popover()};
}

const GalleryScenes appScenes{
    {"app.tray-popover", "The tray popover of this build (no backend address: the grey dot), the default hotkeys",
     [](Stage& stage) { return popover(stage, true); }},
    {"app.tray-popover-starting", "The tray popover with the prompt hotkey not set",
     [](Stage& stage) {
         UserDefaults::standard().setString(HotkeyManager::promptKey, QString());
         HotkeyManager::shared().reloadHotkeys();
         return popover(stage, false);
     }},
    {"app.tray-menu", "The tray item's right-click menu",
     [](Stage& stage) {
         StatusBarController& controller = trayItem(stage);
         controller.togglePopover(true);
         stage.advance(0.2);
         return Shot{controller.contextMenu()};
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
    {"app.feature-video", "The feature video window",
     [](Stage& stage) {
         const QWidgetList before = QApplication::topLevelWidgets();
         auto* controller = stage.hold(std::make_shared<FeatureVideoDetailWindowController>());
         controller->show(FeatureVideoType::qna);
         stage.advance(0.2);
         // The controller keeps its window to itself: it is the top-level window it added.
         Shot shot;
         for (QWidget* window : QApplication::topLevelWidgets())
             if (!before.contains(window) && window->isVisible()) shot.layers << window;
         return shot;
     }},
};

} // namespace
} // namespace ostrel::gallery
