// The first-run onboarding: which page it opens on for each permission state, its Back, Skip,
// Next and Continue Setup rules, what completion writes, and a page following a permission that
// changes while it is shown.

#include "../UiTestSupport.h"
#include "support/runtime/TestSupport.h"

#include "foundation/PermissionManager.h"
#include "ui/onboarding/MemoryLinkViews.h"
#include "ui/onboarding/OnboardingView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace Qt::StringLiterals;
using namespace ostrel::test;

class OnboardingViewTest : public ::testing::Test {
protected:
    void SetUp() override { Loc::shared().language = Loc::kEnglish; }
    static void grant(bool ax, bool mic, bool screen, bool input) {
        simDesktop().setTrusted(ax);
        simDesktop().setTapCreationAllowed(input);
        simDesktop().setMicrophoneAuthorization(mic ? AuthorizationStatus::authorized : AuthorizationStatus::denied);
        simDesktop().setScreenRecordingAllowed(screen);
        PermissionManager::shared().refresh();
    }
    static QAbstractButton* button(QWidget& view, const QString& name) {
        QApplication::processEvents();
        return view.findChild<QAbstractButton*>(u"onboarding."_s + name);
    }
    static QString buttons(QWidget& view) {
        QStringList shown;
        for (const char* name : {"back", "skip", "next", "continueSetup"})
            if (button(view, QString::fromLatin1(name))) shown << QString::fromLatin1(name);
        return shown.join(u' ');
    }
    int completions = 0;
};

TEST_F(OnboardingViewTest, OpensOnTheFirstPageNotDoneWithItsButtons) {
    const struct {
        bool ax, mic, screen, input, introSeen;
        int page;
        const char* buttons;
    } cases[] = {
        {false, false, false, false, false, 0, "skip next"},
        {true, true, false, false, false, 2, "back skip next"},
        {true, true, true, true, false, 4, "back continueSetup"},
        {false, true, true, true, true, 0, "skip next"},
    };
    for (const auto& c : cases) {
        grant(c.ax, c.mic, c.screen, c.input);
        UserDefaults::standard().setBool(OnboardingView::hasSeenIntroKey, c.introSeen);
        OnboardingView view([this] { ++completions; });
        view.show();
        EXPECT_EQ(view.currentStep(), c.page) << c.page;
        EXPECT_EQ(buttons(view), QString::fromLatin1(c.buttons)) << c.page;
        EXPECT_EQ(view.findChildren<QWidget*>(u"onboarding.dot"_s).size(), OnboardingView::stepCount + 1);
        EXPECT_TRUE(PermissionManager::shared().isPolling());
    }
    EXPECT_FALSE(PermissionManager::shared().isPolling()) << "each page let go of its poll";
    EXPECT_EQ(completions, 0);
    EXPECT_FALSE(UserDefaults::standard().boolForKey(OnboardingView::completedKey)) << "closing writes nothing";
}

TEST_F(OnboardingViewTest, BackFromAPageThatIsDoneHidesSkipAndNextNeverSkipsTheMemoryPage) {
    grant(true, true, false, false);
    OnboardingView view([this] { ++completions; });
    view.show();
    button(view, u"back"_s)->click();
    EXPECT_EQ(view.currentStep(), 1);
    EXPECT_EQ(buttons(view), u"back next"_s) << "the microphone is granted";
    button(view, u"next"_s)->click();
    button(view, u"skip"_s)->click();
    button(view, u"next"_s)->click();
    EXPECT_EQ(view.currentStep(), OnboardingView::stepCount);
    button(view, u"back"_s)->click();
    EXPECT_EQ(view.currentStep(), 3) << "back from the memory page is input monitoring";
    button(view, u"next"_s)->click();
    button(view, u"continueSetup"_s)->click();
    EXPECT_EQ(completions, 1) << "completion asks for no permission";
    EXPECT_TRUE(UserDefaults::standard().boolForKey(OnboardingView::completedKey));
    EXPECT_TRUE(UserDefaults::standard().boolForKey(OnboardingView::hasSeenIntroKey));
    EXPECT_FALSE(PermissionManager::shared().isPolling());
}

TEST_F(OnboardingViewTest, EverythingDoneCompletesAtOnceWithoutShowingAPage) {
    grant(true, true, true, true);
    UserDefaults::standard().setBool(OnboardingView::hasSeenIntroKey, true);
    OnboardingView view([this] { ++completions; });
    view.show();
    EXPECT_TRUE(view.completedOnAppear());
    ASSERT_TRUE(waitUntil([&] { return completions == 1; }));
    EXPECT_TRUE(UserDefaults::standard().boolForKey(OnboardingView::completedKey));
    EXPECT_FALSE(PermissionManager::shared().isPolling());
}

TEST_F(OnboardingViewTest, APermissionGrantedWhileItsPageIsShownTurnsItGreenWithoutMoving) {
    grant(false, false, false, false);
    OnboardingView view([] {});
    view.show();
    ASSERT_NE(button(view, u"request"_s), nullptr);
    EXPECT_EQ(view.findChild<QLabel*>(u"onboarding.statusText"_s)->text(), u"Not Granted"_s);
    simDesktop().setTrusted(true);
    advanceSeconds(PermissionManager::pollIntervalSeconds + 0.1);
    EXPECT_EQ(view.currentStep(), 0);
    EXPECT_EQ(button(view, u"request"_s), nullptr);
    EXPECT_EQ(view.findChild<QLabel*>(u"onboarding.statusText"_s)->text(), u"Granted"_s);
    EXPECT_EQ(buttons(view), u"next"_s);
    Loc::shared().language = Loc::kChinese;
    QApplication::processEvents();
    EXPECT_EQ(view.findChild<QLabel*>(u"onboarding.statusText"_s)->text(), u"已授权"_s);
}

TEST_F(OnboardingViewTest, TheMemoryPageListsTheFourDisclosurePoints) {
    MemoryLinkDisclosureBullets bullets;
    ASSERT_EQ(bullets.texts().size(), 4);
    EXPECT_EQ(bullets.texts().first(), Loc::shared().t(u"memoryIntro.point1"_s));
}

} // namespace
} // namespace ostrel
