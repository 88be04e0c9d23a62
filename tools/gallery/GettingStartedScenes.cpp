// The Getting Started page with every permission granted and with some missing, the feature
// video pages, and the guide at each of its steps.

#include "Gallery.h"

#include "runtime/UserDefaults.h"

#include "app/AppWindows.h"
#include "foundation/Loc.h"
#include "platform/sim/SimDesktop.h"
#include "ui/guide/FeatureVideoDetailView.h"
#include "ui/guide/GettingStartedGuideView.h"
#include "ui/guide/GettingStartedView.h"
#include "ui/guide/PromptBuilderWalkthroughView.h"

using namespace Qt::StringLiterals;

namespace ostrel::gallery {
namespace {

Shot gettingStartedPage(Stage& stage, bool granted) {
    SimDesktop& desktop = stage.desktop();
    desktop.setTrusted(true);
    desktop.setTapCreationAllowed(true);
    desktop.setMicrophoneAuthorization(granted ? AuthorizationStatus::authorized : AuthorizationStatus::denied);
    desktop.setScreenRecordingAllowed(granted);
    auto* page = stage.own(new GettingStartedView);
    page->setWindowFlag(Qt::Window);
    page->resize(860, 1500);
    page->move(40, 40);
    page->show();
    stage.advance(0.2);
    return Shot{page};
}

Shot window(Stage& stage, QWidget* content, QSize size);

Shot walkthroughAt(Stage& stage, PromptBuilderWalkthroughStep step, bool chinese = false) {
    if (chinese) {
        // The language follows its stored default, so the scene stores it too.
        UserDefaults::standard().setString(Loc::kLanguageKey, Loc::kChinese);
        Loc::shared().language = Loc::kChinese;
    }
    auto* view = new PromptBuilderWalkthroughView([] {});
    view->setCurrentStep(step);
    return window(stage, view, QSize(1160, 820));
}

Shot window(Stage& stage, QWidget* content, QSize size) {
    stage.own(content);
    content->setWindowFlag(Qt::Window);
    content->resize(size);
    content->move(40, 40);
    content->show();
    stage.advance(0.2);
    return Shot{content};
}

const GalleryScenes scenes{{
    {"getting-started.page-all-granted", "The Getting Started page with every permission granted",
     [](Stage& stage) { return gettingStartedPage(stage, true); }},
    {"getting-started.page-missing", "The Getting Started page with the microphone and screen recording missing",
     [](Stage& stage) { return gettingStartedPage(stage, false); }},
    {"getting-started.feature-qna", "The Quick Answer video page, its clip not shipped",
     [](Stage& stage) {
         return window(stage, new FeatureVideoDetailView(FeatureVideoType::qna, [] {}), QSize(1160, 820));
     }},
    {"getting-started.feature-prompt-builder", "The prompt-builder walkthrough at its first step",
     [](Stage& stage) {
         return window(stage, new FeatureVideoDetailView(FeatureVideoType::promptBuilder, [] {}), QSize(1160, 820));
     }},
    {"getting-started.walkthrough-select-text", "The walkthrough's select-text step with the supported apps",
     [](Stage& stage) { return walkthroughAt(stage, PromptBuilderWalkthroughStep::selectText); }},
    {"getting-started.walkthrough-screenshot", "The walkthrough's screenshot step with its two actions",
     [](Stage& stage) { return walkthroughAt(stage, PromptBuilderWalkthroughStep::screenshot); }},
    {"getting-started.walkthrough-files", "The walkthrough's files-and-folders step with the file types",
     [](Stage& stage) { return walkthroughAt(stage, PromptBuilderWalkthroughStep::filesAndFolders); }},
    {"getting-started.walkthrough-build-send", "The walkthrough's build-and-send step with its three actions",
     [](Stage& stage) { return walkthroughAt(stage, PromptBuilderWalkthroughStep::buildAndSend); }},
    {"getting-started.walkthrough-full-demo", "The walkthrough's last step: the full demo alone, Finish Guide",
     [](Stage& stage) { return walkthroughAt(stage, PromptBuilderWalkthroughStep::fullDemo); }},
    {"getting-started.walkthrough-start-chinese", "The walkthrough's first step in Chinese",
     [](Stage& stage) { return walkthroughAt(stage, PromptBuilderWalkthroughStep::startCapture, true); }},
    {"getting-started.guide-voice", "The guide on its voice-practice step",
     [](Stage& stage) {
         return window(stage, new GettingStartedGuideView(GettingStartedGuideStep::voicePractice, [] {}),
                       QSize(1100, 760));
     }},
    {"getting-started.guide-advanced", "The guide on its last step",
     [](Stage& stage) {
         return window(stage, new GettingStartedGuideView(GettingStartedGuideStep::advancedContext, [] {}),
                       QSize(1100, 760));
     }},
}};

} // namespace
} // namespace ostrel::gallery
