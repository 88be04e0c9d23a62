// The first-run onboarding's pages, the memory introduction sheet and the guide's Beta badge.

#include "Gallery.h"

#include "foundation/Loc.h"
#include "foundation/PermissionManager.h"
#include "platform/Platform.h"
#include "platform/SystemSettings.h"
#include "platform/sim/SimDesktop.h"
#include "platform/sim/SimSystemSettings.h"
#include "runtime/UserDefaults.h"
#include "ui/onboarding/BetaBadge.h"
#include "ui/onboarding/MemoryLinkIntro.h"
#include "ui/onboarding/OnboardingView.h"

#include <QAbstractButton>

using namespace Qt::StringLiterals;

namespace ostrel::gallery {
namespace {

void grant(Stage& stage, bool ax, bool mic, bool screen, bool input) {
    SimDesktop& desktop = stage.desktop();
    desktop.setTrusted(ax);
    desktop.setDefaultInputDevice(u"Built-in Microphone"_s);
    desktop.setMicrophoneAuthorization(mic ? AuthorizationStatus::authorized : AuthorizationStatus::notDetermined);
    desktop.setScreenRecordingAllowed(screen);
    desktop.setTapCreationAllowed(input);
    PermissionManager::shared().refresh();
}

OnboardingView* onboarding(Stage& stage) {
    auto* view = stage.own(new OnboardingView([] {}));
    view->setWindowFlag(Qt::Window);
    view->move(40, 40);
    view->show();
    stage.advance(0.1);
    return view;
}

Shot shown(Stage& stage, QWidget* view) {
    stage.advance(0.1);
    return Shot{view};
}

const GalleryScenes onboardingScenes{
    {"onboarding.accessibility", "Onboarding on a first launch: the Accessibility page, nothing granted",
     [](Stage& stage) {
         grant(stage, false, false, false, false);
         return shown(stage, onboarding(stage));
     }},
    {"onboarding.microphone-granted", "Back on the Microphone page once it is granted: no Skip, no request button",
     [](Stage& stage) {
         grant(stage, true, true, false, false);
         OnboardingView* view = onboarding(stage);
         view->goBack();
         return shown(stage, view);
     }},
    {"onboarding.no-settings-pane", "The Screen Recording page after the desktop had no settings panel to open",
     [](Stage& stage) {
         grant(stage, true, true, false, false);
         stage.desktop().setOpenURLAccepted(false);
         OnboardingView* view = onboarding(stage);
         view->requestPermission(view->currentStep());
         return shown(stage, view);
     }},
    {"onboarding.screen-not-needed", "Back on the Screen Recording page of a desktop that never asks for it (X11)",
     [](Stage& stage) {
         auto settings = std::make_shared<SimSystemSettings>(stage.desktop());
         settings->setAsksForPermission(SystemSettingsPane::screenRecording, false);
         settings->setAsksForPermission(SystemSettingsPane::inputMonitoring, false);
         Platform::shared().setSystemSettings(settings);
         grant(stage, true, true, false, false);
         OnboardingView* view = onboarding(stage);
         view->goBack();
         view->goBack();
         return shown(stage, view);
     }},
    {"onboarding.memory", "The memory page, every permission granted: Back and Continue Setup",
     [](Stage& stage) {
         grant(stage, true, true, true, true);
         return shown(stage, onboarding(stage));
     }},
    {"onboarding.memory-chinese", "The memory page in Simplified Chinese (its title stays Memory Link)",
     [](Stage& stage) {
         grant(stage, true, true, true, true);
         stage.advance(0.1); // the stage's own settings have settled
         Loc::shared().language = Loc::kChinese;
         return shown(stage, onboarding(stage));
     }},
    {"onboarding.memory-intro-sheet", "The memory introduction over the main window, as a window of its own",
     [](Stage& stage) {
         auto* sheet = stage.own(new MemoryLinkIntroSheet);
         sheet->move(40, 40);
         sheet->show();
         return shown(stage, sheet);
     }},
    {"onboarding.beta-badge", "The guide's Beta badge",
     [](Stage& stage) {
         auto* badge = stage.own(new BetaBadge);
         badge->setWindowFlag(Qt::Window);
         badge->setAttribute(Qt::WA_TranslucentBackground);
         badge->resize(badge->sizeHint());
         badge->move(40, 40);
         badge->show();
         return shown(stage, badge);
     }},
};

} // namespace
} // namespace ostrel::gallery
