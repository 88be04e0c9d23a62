// The Getting Started page: hotkey notices that follow the settings, the permission card with
// its shared poll, the open requests it posts, and the browser shortcut; the feature video page's
// language pairs and its walkthrough.

#include "UiTestSupport.h"

#include "foundation/PermissionManager.h"
#include "platform/Platform.h"
#include "platform/SystemSettings.h"
#include "platform/sim/SimSystemSettings.h"
#include "runtime/NotificationCenter.h"
#include "ui/guide/FeatureVideoDetailView.h"
#include "ui/guide/GettingStartedView.h"
#include "ui/guide/GuideCards.h"
#include "ui/guide/GuideHotkeys.h"
#include "ui/guide/GuideVideo.h"
#include "ui/guide/PromptBuilderWalkthroughCards.h"

#include <QAbstractButton>
#include <QApplication>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace Qt::StringLiterals;
using namespace ostrel::test;

class GettingStartedViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        Loc::shared().language = Loc::kEnglish;
        grantAll(true);
    }
    void grantAll(bool granted) {
        simDesktop().setTrusted(granted);
        simDesktop().setTapCreationAllowed(granted);
        simDesktop().setMicrophoneAuthorization(granted ? AuthorizationStatus::authorized
                                                        : AuthorizationStatus::denied);
        simDesktop().setScreenRecordingAllowed(granted);
    }
    template <class T = QAbstractButton>
    static T* find(QWidget* view, const QString& name) {
        QApplication::processEvents(); // pages rebuilt on a change let go of the old widgets
        return view->findChild<T*>(name);
    }
    static QList<GuidePermissionRow*> rows(QWidget* view) {
        QApplication::processEvents();
        return view->findChildren<GuidePermissionRow*>();
    }
};

TEST_F(GettingStartedViewTest, TheNoticesNameTheCurrentHotkeysAndFollowAChange) {
    GettingStartedView page;
    EXPECT_EQ(page.qnaNotice(),
              u"Press Alt+1 once to start. Add context if needed, then press again to get an answer."_s);
    EXPECT_TRUE(page.promptBuilderNotice().startsWith(u"Press Alt+2 once to start."_s));
    GuideHotkeys::shared().qaHotkey.set(u"\u2318 J"_s);
    EXPECT_TRUE(page.qnaNotice().startsWith(u"Press Super+J once"_s));
    Loc::shared().language = u"简体中文"_s;
    EXPECT_TRUE(page.qnaNotice().contains(u"Super+J"_s));
    EXPECT_NE(page.qnaNotice(),
              u"Press Super+J once to start. Add context if needed, then press again to get an answer."_s);
}

TEST_F(GettingStartedViewTest, ThePermissionCardFollowsThePollAndAlwaysOffersTheExtensionsPage) {
    auto* page = new GettingStartedView;
    HostedView host(page, QSize(900, 1400));
    EXPECT_TRUE(page->showsAllGranted());
    EXPECT_TRUE(rows(page).isEmpty());
    EXPECT_EQ(find(page, u"gettingStarted.fixPermissions"_s), nullptr);
    EXPECT_NE(find(page, u"settings.openChromeExtensions"_s), nullptr);

    simDesktop().setMicrophoneAuthorization(AuthorizationStatus::denied);
    advanceSeconds(PermissionManager::pollIntervalSeconds);
    EXPECT_FALSE(page->showsAllGranted()) << "one poll interval shows the revoked permission";
    const QList<GuidePermissionRow*> shown = rows(page);
    ASSERT_EQ(shown.size(), 4) << "Automation is never a row";
    QStringList titles;
    QList<bool> flags;
    for (const GuidePermissionRow* row : shown) titles << row->title(), flags << row->granted();
    EXPECT_EQ(titles, (QStringList{u"Accessibility"_s, u"Microphone"_s, u"Screen Recording"_s, u"Input Monitoring"_s}));
    EXPECT_EQ(flags, (QList<bool>{true, false, true, true}));
    EXPECT_NE(find(page, u"gettingStarted.fixPermissions"_s), nullptr);
    EXPECT_NE(find(page, u"settings.openChromeExtensions"_s), nullptr);

    // Input monitoring needs Accessibility before a key tap can tell.
    simDesktop().setMicrophoneAuthorization(AuthorizationStatus::authorized);
    simDesktop().setTrusted(false);
    PermissionManager::shared().refresh();
    EXPECT_FALSE(PermissionManager::shared().inputMonitoringGranted.get());
    simDesktop().setTrusted(true);
    advanceSeconds(PermissionManager::pollIntervalSeconds);
    EXPECT_TRUE(page->showsAllGranted());
    EXPECT_EQ(find(page, u"gettingStarted.fixPermissions"_s), nullptr);
}

TEST_F(GettingStartedViewTest, ChecksThatFindNothingNewLeaveThePageAsItIs) {
    for (const bool granted : {true, false}) {
        grantAll(granted);
        auto* page = new GettingStartedView;
        HostedView host(page, QSize(900, 1400));
        QApplication::processEvents();
        int notices = 0;
        QObject::connect(&PermissionManager::shared(), &ObservableObject::changed, page, [&] { ++notices; });
        QList<QPointer<QWidget>> shown;
        for (QWidget* w : page->findChildren<QWidget*>()) shown << w;
        GuideSectionCard* card = page->permissionsCard();
        advanceSeconds(4 * PermissionManager::pollIntervalSeconds);
        QApplication::processEvents();
        EXPECT_EQ(notices, 0) << granted;
        EXPECT_EQ(page->permissionsCard(), card) << granted;
        EXPECT_EQ(std::count(shown.begin(), shown.end(), nullptr), 0) << granted << ": no widget was remade";
        EXPECT_EQ(page->findChildren<QWidget*>().size(), shown.size()) << granted;
        // A real change still shows at the next check.
        simDesktop().setMicrophoneAuthorization(granted ? AuthorizationStatus::denied
                                                        : AuthorizationStatus::authorized);
        advanceSeconds(PermissionManager::pollIntervalSeconds);
        EXPECT_NE(page->permissionsCard(), card) << granted;
        const QList<GuidePermissionRow*> now = rows(page);
        ASSERT_EQ(now.size(), 4) << granted;
        EXPECT_EQ(now[1]->granted(), !granted) << granted;
    }
}

TEST_F(GettingStartedViewTest, PermissionsThisDesktopNeverAsksForAreNotMissing) {
    auto settings = std::make_shared<SimSystemSettings>(simDesktop());
    settings->setAsksForPermission(SystemSettingsPane::screenRecording, false);
    settings->setAsksForPermission(SystemSettingsPane::inputMonitoring, false);
    Platform::shared().setSystemSettings(settings);
    simDesktop().setScreenRecordingAllowed(false);
    simDesktop().setTapCreationAllowed(false);
    PermissionManager::shared().refresh();
    auto* page = new GettingStartedView;
    HostedView host(page, QSize(900, 1400));
    EXPECT_TRUE(page->showsAllGranted());

    simDesktop().setMicrophoneAuthorization(AuthorizationStatus::denied);
    advanceSeconds(PermissionManager::pollIntervalSeconds);
    const QList<GuidePermissionRow*> shown = rows(page);
    ASSERT_EQ(shown.size(), 4);
    QList<bool> flags;
    for (const GuidePermissionRow* row : shown) flags << row->granted();
    EXPECT_EQ(flags, (QList<bool>{true, false, true, true})) << "only the microphone is missing";
    EXPECT_TRUE(test::shownTexts(shown[2]).contains(u"not needed on this desktop"_s));
    EXPECT_FALSE(test::shownTexts(shown[1]).contains(u"not needed on this desktop"_s));
}

TEST_F(GettingStartedViewTest, ThePollRunsWhileAnyOwnerIsShown) {
    PermissionManager& permissions = PermissionManager::shared();
    auto* first = new GettingStartedView;
    auto* second = new GettingStartedView;
    {
        HostedView a(first, QSize(900, 900));
        {
            HostedView b(second, QSize(900, 900));
            EXPECT_EQ(permissions.pollOwnerCount(), 2);
            b.panel->hide();
            EXPECT_TRUE(permissions.isPolling()) << "the other page still shows the flags";
            simDesktop().setScreenRecordingAllowed(false);
            advanceSeconds(PermissionManager::pollIntervalSeconds);
            EXPECT_FALSE(first->showsAllGranted());
        }
        a.panel->hide();
        EXPECT_FALSE(permissions.isPolling());
        simDesktop().setScreenRecordingAllowed(true);
        advanceSeconds(3 * PermissionManager::pollIntervalSeconds);
        EXPECT_FALSE(first->showsAllGranted()) << "no poll runs while no page is shown";
        a.panel->show();
        EXPECT_TRUE(permissions.isPolling());
        EXPECT_TRUE(first->showsAllGranted()) << "coming back refreshes at once";
    }
    permissions.stopPolling(); // one too many is ignored
    EXPECT_EQ(permissions.pollOwnerCount(), 0);
}

TEST_F(GettingStartedViewTest, TheButtonsPostTheOpenRequests) {
    NotificationCenter& center = NotificationCenter::defaultCenter();
    QList<std::pair<QString, QVariantMap>> posted;
    QObject context;
    for (const QString& name :
         {OstrelOpenGettingStartedGuide, OstrelOpenFeatureVideoDetail, OstrelOpenPermissionOnboarding})
        center.addObserver(name, &context, [&posted](const Notification& n) { posted.append({n.name, n.userInfo}); });
    grantAll(false);
    auto* page = new GettingStartedView;
    HostedView host(page, QSize(900, 1400));
    for (const QString& button : {u"gettingStarted.openGuide"_s, u"gettingStarted.watchVideo"_s,
                                  u"gettingStarted.openWalkthrough"_s, u"gettingStarted.fixPermissions"_s}) {
        QAbstractButton* b = find(page, button);
        ASSERT_NE(b, nullptr) << button.toStdString();
        b->click();
    }
    ASSERT_EQ(posted.size(), 4);
    EXPECT_EQ(posted[0].first, OstrelOpenGettingStartedGuide);
    EXPECT_EQ(posted[0].second.value(u"step"_s).value<GettingStartedGuideStep>(), GettingStartedGuideStep::hotkeys);
    EXPECT_EQ(posted[1].second.value(u"feature"_s).toString(), u"qna"_s);
    EXPECT_EQ(posted[2].second.value(u"feature"_s).toString(), u"promptBuilder"_s);
    EXPECT_EQ(posted[3].first, OstrelOpenPermissionOnboarding);
    EXPECT_TRUE(posted[3].second.isEmpty());
}

TEST_F(GettingStartedViewTest, TheExtensionsShortcutOpensTheBrowserOrItsDownloadPage) {
    GettingStartedView page;
    page.openChromeExtensions();
    EXPECT_TRUE(simDesktop().openedURLsWithApplications().isEmpty());
    EXPECT_EQ(simDesktop().openedURLs(), (QList<QUrl>{QUrl(GettingStartedView::defaultChromeDownloadURL)}));
    EXPECT_EQ(page.browserActionError(), u"Google Chrome is not installed on this computer."_s);

    simDesktop().addInstalledApplication({GettingStartedView::chromeBundleIdentifier, u"Chrome"_s, u"/x.desktop"_s});
    page.openChromeExtensions();
    const auto opened = simDesktop().openedURLsWithApplications();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].first, QUrl(u"chrome://extensions"_s));
    EXPECT_EQ(opened[0].second, GettingStartedView::chromeBundleIdentifier);
    EXPECT_EQ(page.browserActionError(), std::nullopt);
    EXPECT_EQ(simDesktop().openedURLs().size(), 1) << "the download page is not opened again";

    simDesktop().setOpenURLAccepted(false);
    page.openChromeExtensions();
    EXPECT_EQ(page.browserActionError(), u"Could not open chrome://extensions in Google Chrome."_s);
}

TEST_F(GettingStartedViewTest, TheQuickAnswerPageTakesItsOwnTextsByLanguageAndFollowsTheHotkey) {
    struct Case {
        QString language;
        QString cardTitle, start, finish;
    };
    const Case cases[] = {
        {u"简体中文"_s, u"快捷键操作"_s, u"按一次热键开始问答。"_s, u"准备获取答案时，再按一次结束。"_s},
        {Loc::kEnglish, u"How it works"_s, u"Press the hotkey once to start."_s,
         u"Press it again when you are ready to get an answer."_s},
    };
    for (const Case& c : cases) {
        Loc::shared().language = c.language;
        FeatureVideoDetailView page(FeatureVideoType::qna, [] {});
        EXPECT_EQ(page.infoCard()->title(), c.cardTitle);
        EXPECT_EQ(page.hotkeyPanel()->startLine(), c.start);
        EXPECT_EQ(page.hotkeyPanel()->finishLine(), c.finish);
        EXPECT_EQ(page.hotkeyPanel()->hotkey(), u"\u2325 1"_s);
    }
    FeatureVideoDetailView page(FeatureVideoType::qna, [] {});
    GuideHotkeys::shared().qaHotkey.set(u"\u2325 Q"_s);
    EXPECT_EQ(page.hotkeyPanel()->hotkey(), u"\u2325 Q"_s);
    EXPECT_TRUE(page.infoCard()->detail().startsWith(u"Press Alt+Q once"_s));
    EXPECT_EQ(page.videoStage()->videoName(), u"qna-guide.mp4"_s);
    EXPECT_TRUE(page.videoStage()->showsPlaceholder()) << "no clip is shipped";
}

TEST_F(GettingStartedViewTest, AtTheSmallestWindowTheCardKeepsItsWidth) {
    auto* page = new FeatureVideoDetailView(FeatureVideoType::qna, [] {});
    HostedView host(page, QSize(1160, 820));
    EXPECT_EQ(page->infoCard()->width(), 380);
    EXPECT_GE(page->videoStage()->width(), 1160 - 56 - 24 - 380 - 2);
}

TEST_F(GettingStartedViewTest, ThePromptBuilderPageIsTheWalkthroughFromItsFirstStep) {
    int closes = 0;
    FeatureVideoDetailView page(FeatureVideoType::promptBuilder, [&closes] { ++closes; });
    ASSERT_NE(page.walkthrough(), nullptr);
    EXPECT_EQ(page.infoCard(), nullptr);
    PromptBuilderWalkthroughView& walkthrough = *page.walkthrough();
    EXPECT_EQ(walkthrough.currentStep(), PromptBuilderWalkthroughStep::startCapture);
    EXPECT_EQ(walkthrough.counterText(), u"1 / 6"_s);
    EXPECT_EQ(walkthrough.stage()->videoName(), u"promptbuilder-start.mp4"_s);
    walkthrough.setCurrentStep(PromptBuilderWalkthroughStep::fullDemo);
    EXPECT_EQ(walkthrough.counterText(), u"6 / 6"_s);
    EXPECT_EQ(walkthrough.stage()->videoName(), u"promptbuilder-full-demo.mp4"_s);
    EXPECT_EQ(closes, 0);
}

TEST_F(GettingStartedViewTest, AVideoNameThatLeavesTheResourcesShowsThePlaceholder) {
    PromptBuilderVideoStage stage(u"../../etc/passwd"_s, 4.0 / 3.0);
    EXPECT_TRUE(stage.showsPlaceholder());
    // The clip at its proportions under the caption, with the bar below.
    EXPECT_EQ(stage.heightForWidth(400), 300 + 34);
}

} // namespace
} // namespace ostrel
