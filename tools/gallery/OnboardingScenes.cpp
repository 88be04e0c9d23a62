// The onboarding window: a permission page not yet granted, the same page granted (Skip gone),
// the microphone page with its own request button, and the memory introduction page.

#include "Gallery.h"

#include "foundation/PermissionManager.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/UserDefaults.h"
#include "ui/onboarding/OnboardingView.h"

namespace ostrel::gallery {
namespace {

Shot onboarding(Stage& stage, bool ax, bool mic, bool screen, bool input, int backs = 0) {
    SimDesktop& desktop = stage.desktop();
    desktop.setTrusted(ax);
    desktop.setTapCreationAllowed(input);
    desktop.setMicrophoneAuthorization(mic ? AuthorizationStatus::authorized : AuthorizationStatus::notDetermined);
    desktop.setScreenRecordingAllowed(screen);
    PermissionManager::shared().refresh();
    UserDefaults::standard().setBool(OnboardingView::hasSeenIntroKey, false);
    auto* view = stage.own(new OnboardingView([] {}));
    view->setWindowFlag(Qt::Window);
    view->move(40, 40);
    view->show();
    for (int i = 0; i < backs; ++i) view->goBack();
    stage.advance(0.2);
    return Shot{view};
}

const GalleryScenes scenes{{
    {"onboarding.accessibility", "The first page, accessibility not granted",
     [](Stage& stage) { return onboarding(stage, false, false, false, false); }},
    {"onboarding.microphone", "The microphone page with its Allow Microphone button",
     [](Stage& stage) { return onboarding(stage, true, false, false, false); }},
    {"onboarding.granted", "A granted page reached by Back: green badge, no Skip",
     [](Stage& stage) { return onboarding(stage, true, true, false, false, 1); }},
    {"onboarding.memory", "The memory introduction page with Continue Setup",
     [](Stage& stage) { return onboarding(stage, true, true, true, true); }},
}};

} // namespace
} // namespace ostrel::gallery
