// The Getting Started page with every permission granted and with some missing, the feature
// video pages, and the guide at each of its steps: hotkeys half and fully seen, a voice practice
// result in its armed box and a failed one, the last step with captured materials and a delivery.

#include "Gallery.h"

#include "runtime/UserDefaults.h"

#include "app/AppWindows.h"
#include "foundation/Loc.h"
#include "platform/sim/SimDesktop.h"
#include "ui/guide/DeliverTextController.h"
#include "ui/guide/FeatureVideoDetailView.h"
#include "ui/guide/GettingStartedGuideView.h"
#include "ui/guide/GettingStartedView.h"
#include "ui/guide/GuideHotkeys.h"
#include "ui/guide/GuidePracticeRecording.h"
#include "ui/guide/PromptBuilderWalkthroughView.h"

#include <QDir>
#include <QImage>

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

void press(const QString& hotkey) {
    GuideHotkeys& hotkeys = GuideHotkeys::shared();
    hotkeys.lastDetectedHotkey.set(hotkey);
    hotkeys.lastDetectedHotkeyPulse.set(hotkeys.lastDetectedHotkeyPulse.get() + 1);
}

void succeed(const QString& composed, QList<DLMaterial> materials = {}) {
    GuidePracticeRecording& recording = GuidePracticeRecording::shared();
    recording.practiceTranscriptResult.set(PracticeTranscriptResult{composed, composed, 2.0, std::move(materials)});
    recording.practiceTranscriptStatus.set(PracticeTranscriptStatus::success);
}

Shot guideAt(Stage& stage, GettingStartedGuideStep step, const std::function<void(GettingStartedGuideView&)>& act) {
    GuideHotkeys::shared().transcriptHotkey.set(u"R\u2303"_s);
    GuideHotkeys::shared().screenshotHotkey.set(u"R\u2325"_s);
    auto* guide = new GettingStartedGuideView(step, [] {});
    const bool last = step == GettingStartedGuideStep::advancedContext;
    Shot shot = window(stage, guide, last ? QSize(1320, 920) : QSize(1100, 760));
    act(*guide);
    stage.advance(0.2);
    return shot;
}

const GalleryScenes gettingStartedScenes{{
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
    {"getting-started.guide-hotkeys-one", "The hotkey drill after the dictation hotkey was pressed",
     [](Stage& stage) {
         return guideAt(stage, GettingStartedGuideStep::hotkeys, [](GettingStartedGuideView&) { press(u"R\u2303"_s); });
     }},
    {"getting-started.guide-hotkeys-done", "The hotkey drill with both hotkeys seen: green notice, Continue on",
     [](Stage& stage) {
         return guideAt(stage, GettingStartedGuideStep::hotkeys, [](GettingStartedGuideView&) {
             press(u"R\u2303"_s);
             press(u"R\u2325"_s);
         });
     }},
    {"getting-started.guide-voice-success", "A voice practice result in the armed practice box, with Clear",
     [](Stage& stage) {
         return guideAt(stage, GettingStartedGuideStep::voicePractice, [](GettingStartedGuideView& guide) {
             guide.voicePracticeDeliverController().armDeliveryTarget();
             succeed(u"The weather is improving, and this is my first guided practice today."_s);
         });
     }},
    {"getting-started.guide-voice-failed", "A failed voice practice with the recording's message in amber",
     [](Stage& stage) {
         return guideAt(stage, GettingStartedGuideStep::voicePractice, [](GettingStartedGuideView&) {
             GuidePracticeRecording& recording = GuidePracticeRecording::shared();
             recording.practiceTranscriptErrorMessage.set(u"Backend not configured"_s);
             recording.practiceTranscriptStatus.set(PracticeTranscriptStatus::failed);
         });
     }},
    {"getting-started.guide-advanced-delivered",
     "The last step with a selection and a screenshot captured and delivered",
     [](Stage& stage) {
         return guideAt(stage, GettingStartedGuideStep::advancedContext, [](GettingStartedGuideView& guide) {
             const QString shot = QDir::temp().filePath(u"ostrel-gallery-guide-shot.png"_s);
             QImage image(600, 380, QImage::Format_RGB32);
             image.fill(QColor(0x2D5BFF));
             image.save(shot);
             guide.deliverTextController().armDeliveryTarget();
             succeed(u"I want to bring this text and this image along."_s,
                     {{QUuid::createUuid(), 0.4, std::nullopt, DLMaterialType::selectedText(u"Drag to select"_s)},
                      {QUuid::createUuid(), 0.9, std::nullopt, DLMaterialType::screenshot(shot)}});
         });
     }},
    {"getting-started.guide-advanced", "The guide on its last step",
     [](Stage& stage) {
         return window(stage, new GettingStartedGuideView(GettingStartedGuideStep::advancedContext, [] {}),
                       QSize(1320, 920));
     }},
}};

} // namespace
} // namespace ostrel::gallery
