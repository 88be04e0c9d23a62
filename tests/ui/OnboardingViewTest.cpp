// The first-run onboarding: which page it opens on for each state of the permissions, its
// Back/Skip/Next/Continue rules, what completion writes and reports, its poll, the pages' looks
// and the memory introduction's texts.

#include "UiTestSupport.h"
#include "support/runtime/TestSupport.h"

#include "foundation/CrashReporter.h"
#include "foundation/PermissionManager.h"
#include "foundation/RecordingTelemetryClient.h"
#include "platform/Platform.h"
#include "platform/SystemSettings.h"
#include "platform/sim/SimSystemSettings.h"
#include "ui/onboarding/BetaBadge.h"
#include "ui/onboarding/MemoryLinkIntro.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/parts/Palette.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace Qt::StringLiterals;
using namespace ostrel::test;

class OnboardingViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        Loc::shared().language = Loc::kEnglish;
        telemetry->start([](TelemetryOptions& o) { o.dsn = u"https://key@example.invalid/1"_s; });
        CrashReporter::Dependencies deps;
        deps.client = telemetry;
        ServiceRegistry::instance().install<CrashReporter>(std::make_shared<CrashReporter>(deps));
        setFlag(OnboardingView::completedKey, std::nullopt);
        setFlag(OnboardingView::hasSeenMemoryIntroKey, std::nullopt);
        grant({false, false, false, false});
        simDesktop().setDefaultInputDevice(u"Built-in Microphone"_s);
    }
    void grant(std::array<bool, 4> granted) {
        simDesktop().setTrusted(granted[0]);
        simDesktop().setMicrophoneAuthorization(granted[1] ? AuthorizationStatus::authorized
                                                           : AuthorizationStatus::notDetermined);
        simDesktop().setScreenRecordingAllowed(granted[2]);
        // Input monitoring also needs accessibility; the table rows keep to states the desktop has.
        simDesktop().setTapCreationAllowed(granted[3]);
        if (permissions) permissions->refresh();
    }
    std::unique_ptr<OnboardingView> make() {
        if (!permissions) permissions = std::make_unique<PermissionManager>();
        permissions->refresh();
        auto view = std::make_unique<OnboardingView>([this] { ++completions; }, permissions.get());
        view->show();
        QApplication::processEvents();
        return view;
    }
    int sent(const QString& message) const { return int(telemetry->events(message).size()); }
    static bool present(QAbstractButton* b, QWidget* view) { return b && b->isVisibleTo(view); }

    std::shared_ptr<RecordingTelemetryClient> telemetry = std::make_shared<RecordingTelemetryClient>();
    std::unique_ptr<PermissionManager> permissions;
    int completions = 0;
};

TEST_F(OnboardingViewTest, ItOpensOnTheFirstIncompletePageWithThatPagesControls) {
    struct Case {
        std::array<bool, 4> granted;
        bool seenIntro;
        qint64 page;
        bool back, skip, next, finish;
    };
    const Case cases[] = {
        {{false, false, false, false}, false, 0, false, true, true, false},
        {{true, true, false, false}, false, 2, true, true, true, false},
        {{true, false, true, true}, true, 1, true, true, true, false},
        {{true, true, true, true}, false, 4, true, false, false, true},
        // A later page's state does not matter: the first gap wins.
        {{false, true, true, true}, true, 0, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        grant(c.granted);
        setFlag(OnboardingView::hasSeenMemoryIntroKey, c.seenIntro);
        const int startsBefore = sent(u"onboarding_start"_s);
        auto view = make();
        EXPECT_EQ(view->currentStep(), c.page);
        EXPECT_EQ(present(view->backButton(), view.get()), c.back);
        EXPECT_EQ(present(view->skipButton(), view.get()), c.skip);
        EXPECT_EQ(present(view->nextButton(), view.get()), c.next);
        EXPECT_EQ(present(view->continueButton(), view.get()), c.finish);
        EXPECT_EQ(view->dotCount(), 5);
        EXPECT_EQ(view->highlightedDot(), c.page);
        EXPECT_EQ(sent(u"onboarding_start"_s), startsBefore + 1);
        EXPECT_EQ(telemetry->events(u"onboarding_start"_s).last().tags.value(u"onboarding_step"_s), u"start"_s);
        EXPECT_EQ(completions, 0);
        EXPECT_FALSE(UserDefaults::standard().object(OnboardingView::completedKey).has_value());
    }
}

TEST_F(OnboardingViewTest, EverythingDoneCompletesAtOnceWithoutShowingAPage) {
    grant({true, true, true, true});
    setFlag(OnboardingView::hasSeenMemoryIntroKey, true);
    auto view = make();
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(UserDefaults::standard().boolForKey(OnboardingView::completedKey));
    EXPECT_EQ(sent(u"onboarding_complete"_s), 1);
    EXPECT_EQ(sent(u"onboarding_start"_s), 0);
    EXPECT_FALSE(permissions->isPolling());
}

TEST_F(OnboardingViewTest, SkippingEveryPageAndContinuingCompletesWithPermissionsMissing) {
    auto view = make();
    EXPECT_TRUE(permissions->isPolling());
    for (int page = 0; page < 4; ++page) {
        ASSERT_EQ(view->currentStep(), page);
        view->skipButton()->click();
        QApplication::processEvents();
    }
    ASSERT_EQ(view->currentStep(), OnboardingView::memoryPageIndex());
    // Back from the memory page is the last permission page.
    view->backButton()->click();
    EXPECT_EQ(view->currentStep(), 3);
    view->nextButton()->click();
    QApplication::processEvents();
    view->continueButton()->click();
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(UserDefaults::standard().boolForKey(OnboardingView::completedKey));
    EXPECT_TRUE(UserDefaults::standard().boolForKey(OnboardingView::hasSeenMemoryIntroKey));
    EXPECT_EQ(sent(u"onboarding_complete"_s), 1);
    EXPECT_FALSE(permissions->isPolling());
}

TEST_F(OnboardingViewTest, APermissionGrantedWhileItsPageIsOpenShowsAtThePollAndStaysOnThePage) {
    grant({true, false, false, false});
    auto view = make();
    ASSERT_EQ(view->currentStep(), 1);
    EXPECT_EQ(view->statusText(), u"Not Granted"_s);
    EXPECT_EQ(view->actionButton()->text(), u"Allow Microphone"_s);
    simDesktop().setMicrophoneAuthorization(AuthorizationStatus::authorized);
    advanceSeconds(1.5);
    drainMain();
    QApplication::processEvents();
    EXPECT_EQ(view->currentStep(), 1);
    EXPECT_EQ(view->statusText(), u"Granted"_s);
    EXPECT_FALSE(view->actionButton());
    EXPECT_FALSE(present(view->skipButton(), view.get()));
    EXPECT_TRUE(present(view->nextButton(), view.get()));
    // Revoked again: back to the request.
    simDesktop().setMicrophoneAuthorization(AuthorizationStatus::denied);
    advanceSeconds(1.5);
    drainMain();
    EXPECT_EQ(view->statusText(), u"Not Granted"_s);
    EXPECT_TRUE(view->actionButton());
}

TEST_F(OnboardingViewTest, EachPagesButtonAsksForItsOwnPermission) {
    auto view = make();
    const struct {
        qint64 page;
        const char* label;
    } pages[] = {{0, "Open Desktop Settings"},
                 {1, "Allow Microphone"},
                 {2, "Open Desktop Settings"},
                 {3, "Open Desktop Settings"}};
    for (const auto& p : pages) {
        ASSERT_EQ(view->currentStep(), p.page);
        ASSERT_TRUE(view->actionButton());
        EXPECT_EQ(view->actionButton()->text(), QString::fromUtf8(p.label));
        view->actionButton()->click();
        drainMain();
        QApplication::processEvents();
        EXPECT_EQ(view->currentStep(), p.page); // asking never moves on
        view->nextButton()->click();
        QApplication::processEvents();
    }
    // Accessibility asks the desktop and waits for the poll; the microphone answer lands at once.
    EXPECT_TRUE(simDesktop().effects().contains(u"trust requested"_s));
    EXPECT_FALSE(permissions->accessibilityGranted.get());
    EXPECT_TRUE(permissions->microphoneGranted.get());
    EXPECT_EQ(simDesktop().openedURLs(),
              (QList<QUrl>{SystemSettings::privacyPaneURL(SystemSettingsPane::screenRecording),
                           SystemSettings::privacyPaneURL(SystemSettingsPane::inputMonitoring)}));
}

TEST_F(OnboardingViewTest, ADesktopWithoutTheSettingsPaneSaysSo) {
    grant({true, true, false, false});
    simDesktop().setOpenURLAccepted(false);
    auto view = make();
    ASSERT_EQ(view->currentStep(), 2);
    EXPECT_TRUE(view->settingsNotice().isEmpty());
    view->actionButton()->click();
    QApplication::processEvents();
    EXPECT_EQ(view->settingsNotice(), Loc::shared().t(u"onboarding.noSettingsPane"_s));
    view->nextButton()->click();
    QApplication::processEvents();
    EXPECT_TRUE(view->settingsNotice().isEmpty());
}

TEST_F(OnboardingViewTest, PermissionsThisDesktopNeverAsksForReadAsNotNeeded) {
    auto settings = std::make_shared<SimSystemSettings>(simDesktop());
    settings->setAsksForPermission(SystemSettingsPane::screenRecording, false);
    settings->setAsksForPermission(SystemSettingsPane::inputMonitoring, false);
    Platform::shared().setSystemSettings(settings);
    grant({true, true, false, false});
    auto view = make();
    EXPECT_TRUE(permissions->allGranted());
    EXPECT_EQ(view->currentStep(), OnboardingView::memoryPageIndex()) << "the two pages are skipped";
    // Back on the input-monitoring and screen-recording pages: nothing missing, nothing to ask.
    for (const qint64 page : {3, 2}) {
        view->goBack();
        QApplication::processEvents();
        ASSERT_EQ(view->currentStep(), page);
        EXPECT_EQ(view->statusText(), u"Not needed on this desktop"_s);
        EXPECT_FALSE(present(view->actionButton(), view.get()));
    }
}

TEST_F(OnboardingViewTest, ClosingBeforeTheEndStopsThePollAndWritesNothing) {
    auto view = make();
    auto other = std::make_unique<int>(0); // another screen holding the poll keeps it
    permissions->startPolling(other.get());
    view->hide();
    EXPECT_TRUE(permissions->isPolling());
    permissions->stopPolling(other.get());
    EXPECT_FALSE(permissions->isPolling());
    EXPECT_EQ(completions, 0);
    EXPECT_FALSE(UserDefaults::standard().object(OnboardingView::completedKey).has_value());
    EXPECT_EQ(sent(u"onboarding_complete"_s), 0);
}

TEST_F(OnboardingViewTest, TheLanguageSwitchesEveryTextButTheMemoryTitle) {
    grant({true, true, true, true});
    auto view = make();
    ASSERT_EQ(view->currentStep(), 4);
    EXPECT_EQ(view->pageTitle(), u"Memory Link"_s);
    auto* bullets = view->findChild<MemoryLinkDisclosureBullets*>();
    ASSERT_TRUE(bullets);
    const QStringList english = bullets->shownTexts();
    Loc::shared().language = u"简体中文"_s;
    QApplication::processEvents();
    EXPECT_EQ(view->pageTitle(), u"Memory Link"_s);
    EXPECT_EQ(view->continueButton()->text(), u"继续设置"_s);
    bullets = view->findChild<MemoryLinkDisclosureBullets*>();
    ASSERT_EQ(bullets->shownTexts().size(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_NE(bullets->shownTexts()[i], english[i]);
}

TEST_F(OnboardingViewTest, TheSheetFollowsTheLanguageAndReturnIsGotIt) {
    MemoryLinkIntroSheet sheet;
    sheet.show();
    EXPECT_EQ(sheet.shownTitle(), u"Ostrel now remembers for you"_s);
    Loc::shared().language = u"简体中文"_s;
    EXPECT_EQ(sheet.shownTitle(), u"Ostrel 现在会帮你记住"_s);
    EXPECT_EQ(sheet.doneButton()->text(), u"知道了"_s);
    int done = 0;
    QObject::connect(&sheet, &QDialog::accepted, [&] { ++done; });
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&sheet, &enter);
    EXPECT_EQ(done, 1);
}

TEST_F(OnboardingViewTest, EachPageRendersOffscreen) {
    grant({false, false, false, false});
    auto view = make();
    for (int page = 0; page <= 4; ++page) {
        const QImage shot = view->grab().toImage();
        ASSERT_FALSE(shot.isNull());
        const auto* card = view->findChild<QWidget*>(u"onboarding.card"_s);
        ASSERT_TRUE(card);
        // The card is drawn white on the page background, inside its padding.
        const QPoint inside = card->geometry().topLeft() + QPoint(20, card->height() / 2);
        EXPECT_EQ(shot.pixelColor(inside).rgb(), QColor(Qt::white).rgb()) << page;
        EXPECT_EQ(shot.pixelColor(4, 4).rgb(), Palette::pageBackground().rgb()) << page;
        if (page < 4) view->nextButton()->click();
        QApplication::processEvents();
    }
    BetaBadge badge;
    badge.resize(badge.sizeHint());
    const QImage beta = badge.grab().toImage();
    EXPECT_FALSE(beta.isNull());
    Loc::shared().language = u"简体中文"_s;
    EXPECT_EQ(BetaBadge::text, u"Beta"_s);
}

} // namespace
} // namespace ostrel
