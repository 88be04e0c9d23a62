// The About page's card: which rows a build and its stored channel show, the update check and
// its result, and joining and leaving the Beta channel.

#include "UiTestSupport.h"

#include "platform/Platform.h"
#include "support/runtime/TestSupport.h"
#include "ui/pages/AboutSupportPage.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QMessageBox>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace Qt::StringLiterals;
using State = UpdateCheckState;

class CountingUpdater : public UpdaterDriver {
public:
    int checks = 0;
    void startUpdater(UpdaterDelegate*) override {}
    bool checkForUpdates() override {
        ++checks;
        return true;
    }
};

class AboutSupportPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        Loc::shared().language = Loc::kEnglish;
        auto driver = std::make_unique<CountingUpdater>();
        updater = driver.get();
        updates = std::make_unique<UpdateManager>(std::move(driver), UserDefaults::standard(), Bundle::main());
        UserDefaults::standard().removeObject(UpdateManager::kBetaChannelEnabledKey);
    }
    std::unique_ptr<AboutSupportPane> makePane(bool beta) {
        AboutSupportPane::Dependencies deps;
        deps.updateManager = updates.get();
        deps.isBetaBuild = beta;
        return std::make_unique<AboutSupportPane>(deps);
    }
    QAbstractButton* button(QMessageBox* box, const QString& text) {
        for (QAbstractButton* b : box->buttons())
            if (b->text() == text) return b;
        return nullptr;
    }

    CountingUpdater* updater = nullptr;
    std::unique_ptr<UpdateManager> updates;
};

TEST_F(AboutSupportPageTest, TheBuildAndTheStoredChannelDecideTheRows) {
    auto stable = makePane(false);
    EXPECT_FALSE(stable->showsBetaBanner());
    EXPECT_FALSE(stable->showsUpdateChannel()) << "a stable build that never stored a channel";
    EXPECT_EQ(stable->versionLine(), u"Version "_s + UpdateManager::currentVersionString());
    EXPECT_EQ(stable->buildLine(), u"Build "_s + UpdateManager::currentBuildString());

    UserDefaults::standard().setBool(UpdateManager::kBetaChannelEnabledKey, false);
    EXPECT_TRUE(makePane(false)->showsUpdateChannel()) << "any stored value shows the channel";
    auto beta = makePane(true);
    EXPECT_TRUE(beta->showsBetaBanner());
    EXPECT_TRUE(beta->showsUpdateChannel());
}

TEST_F(AboutSupportPageTest, TheCheckButtonAndTheStatusRowFollowTheCheckState) {
    auto pane = makePane(false);
    EXPECT_FALSE(pane->updateStatusText()) << "no status before a check";
    pane->checkButton()->click();
    EXPECT_EQ(updater->checks, 1);
    EXPECT_FALSE(pane->checkButton()->isEnabled());
    EXPECT_EQ(pane->checkButton()->text(), Loc::shared().t(u"about.checking"_s));
    EXPECT_FALSE(pane->updateStatusText());

    struct Case {
        State state;
        QString text;
        QColor colour;
    };
    const Case cases[] = {
        {State::upToDate(), u"Ostrel is up to date"_s, QColor(16, 185, 129)},
        {State::updateAvailable(u"2.0.1"_s), u"Update 2.0.1 is available"_s, QColor(45, 91, 255)},
        {State::failed(u"offline %@"_s), u"Update check failed: offline %@"_s, QColor(239, 68, 68)},
    };
    for (const Case& c : cases) {
        updates->checkState.set(c.state);
        EXPECT_EQ(pane->updateStatusText(), c.text);
        EXPECT_EQ(pane->updateStatusColor(), c.colour);
        EXPECT_TRUE(pane->checkButton()->isEnabled());
    }
}

TEST_F(AboutSupportPageTest, JoiningIsImmediateAndLeavingAsksFirst) {
    UserDefaults& defaults = UserDefaults::standard();
    defaults.setBool(UpdateManager::kBetaChannelEnabledKey, false);
    auto pane = makePane(false);
    EXPECT_EQ(pane->channelButton()->text(), u"Join Beta"_s);
    pane->channelButton()->click();
    EXPECT_TRUE(defaults.boolForKey(UpdateManager::kBetaChannelEnabledKey));
    EXPECT_EQ(pane->channelButton()->text(), u"Leave Beta"_s);
    EXPECT_FALSE(pane->leaveBetaConfirmation());
    EXPECT_EQ(updater->checks, 0) << "joining starts no check";

    const Loc& loc = Loc::shared();
    pane->channelButton()->click();
    ASSERT_TRUE(pane->leaveBetaConfirmation());
    EXPECT_TRUE(defaults.boolForKey(UpdateManager::kBetaChannelEnabledKey)) << "only asked so far";
    button(pane->leaveBetaConfirmation(), loc.t(u"support.cancel"_s))->click();
    test::drainMain();
    EXPECT_TRUE(defaults.boolForKey(UpdateManager::kBetaChannelEnabledKey));

    pane->channelButton()->click();
    ASSERT_TRUE(pane->leaveBetaConfirmation());
    const qsizetype opened = test::simDesktop().openedURLs().size();
    button(pane->leaveBetaConfirmation(), loc.t(u"updates.downloadStable"_s))->click();
    EXPECT_FALSE(defaults.boolForKey(UpdateManager::kBetaChannelEnabledKey));
    ASSERT_EQ(test::simDesktop().openedURLs().size(), opened + 1);
    EXPECT_EQ(test::simDesktop().openedURLs().last(), UpdateManager::latestReleaseDownloadURL());
    EXPECT_TRUE(pane->showsUpdateChannel());
    EXPECT_EQ(pane->channelButton()->text(), u"Join Beta"_s);
}

// The upload's packaging, sending and outcome, with a stand-in for the crash reporter that waits
// on the manual clock and answers what the test scripts.
class AboutSupportDiagnosticsTest : public AboutSupportPageTest {
protected:
    using Result = CrashReporter::DiagnosticUploadResult;

    std::unique_ptr<AboutSupportPane> makeSupportPane() {
        AboutSupportPane::Dependencies deps;
        deps.updateManager = updates.get();
        deps.isBetaBuild = false;
        deps.websiteURL = u"https://ostrel.example/"_s;
        deps.uploadDiagnosticBundle = [this](std::function<void()> onUploadStarted) -> QCoro::Task<Result> {
            ++uploads;
            if (sends) uploadStarted = std::move(onUploadStarted);
            co_await Clock::shared().sleep(std::chrono::seconds(1));
            if (sends && uploadStarted) uploadStarted();
            co_return result;
        };
        return std::make_unique<AboutSupportPane>(deps);
    }
    // Agrees to the upload and lets the stand-in answer.
    void agreeAndFinish(AboutSupportPane& pane) {
        pane.uploadButton()->click();
        ASSERT_TRUE(pane.diagConfirmation());
        button(pane.diagConfirmation(), Loc::shared().t(u"support.diagConfirmAgree"_s))->click();
        test::drainMain();
        test::advanceSeconds(1);
        test::drainMain();
    }

    Result result = Result::uploaded(u"0a1b2c3d"_s);
    bool sends = true;
    int uploads = 0;
    std::function<void()> uploadStarted;
};

TEST_F(AboutSupportDiagnosticsTest, TheUploadAsksFirstShowsItsProgressAndReportsTheId) {
    auto pane = makeSupportPane();
    pane->uploadButton()->click();
    ASSERT_TRUE(pane->diagShowConfirm());
    button(pane->diagConfirmation(), u"Cancel"_s)->click();
    test::drainMain();
    EXPECT_FALSE(pane->diagShowConfirm());
    EXPECT_FALSE(pane->diagWorking());
    EXPECT_EQ(uploads, 0) << "cancel builds nothing";

    pane->uploadButton()->click();
    button(pane->diagConfirmation(), u"Agree & Upload"_s)->click();
    EXPECT_TRUE(pane->diagWorking());
    EXPECT_FALSE(pane->uploadButton()->isEnabled());
    EXPECT_EQ(pane->uploadButton()->text(), u"Packaging diagnostic bundle…"_s);
    test::drainMain();
    ASSERT_TRUE(uploadStarted);
    uploadStarted();
    EXPECT_EQ(pane->uploadButton()->text(), u"Uploading diagnostic bundle…"_s);
    uploadStarted = nullptr;
    test::advanceSeconds(1);
    test::drainMain();

    EXPECT_FALSE(pane->diagWorking());
    EXPECT_TRUE(pane->uploadButton()->isEnabled());
    EXPECT_EQ(pane->uploadButton()->text(), u"Upload"_s);
    ASSERT_TRUE(pane->diagOutcomeAlert());
    EXPECT_EQ(pane->diagOutcomeTitle(), u"Diagnostic Bundle Uploaded"_s);
    EXPECT_EQ(pane->diagOutcomeMessage(),
              u"Your diagnostic ID is:\n\n0a1b2c3d\n\nPlease include this ID when you submit feedback."_s);
    EXPECT_EQ(pane->diagOutcomeActions(),
              (QStringList{u"support.diagCopyID"_s, u"support.diagOpenFeedback"_s, u"support.ok"_s}));
    EXPECT_TRUE(test::simDesktop().revealedPaths().isEmpty()) << "a sent bundle is not revealed";

    button(pane->diagOutcomeAlert(), u"Copy ID"_s)->click();
    EXPECT_EQ(Platform::shared().pasteboard().string(), u"0a1b2c3d"_s);
    EXPECT_EQ(Platform::shared().pasteboard().itemTypes()->size(), 1);
    EXPECT_FALSE(pane->diagOutcome());
    test::drainMain();
    EXPECT_FALSE(pane->diagOutcomeAlert());

    agreeAndFinish(*pane);
    const qsizetype opened = test::simDesktop().openedURLs().size();
    button(pane->diagOutcomeAlert(), u"Open Feedback Form"_s)->click();
    ASSERT_EQ(test::simDesktop().openedURLs().size(), opened + 1);
    EXPECT_EQ(test::simDesktop().openedURLs().last(), QUrl(u"https://ostrel.example/feedback"_s)) << "no id in it";
    EXPECT_FALSE(pane->diagOutcome());
}

// A bundle kept on disk is revealed and offered as a path; a failed build shows its own words.
TEST_F(AboutSupportDiagnosticsTest, AKeptBundleIsRevealedAndAFailureShowsItsMessage) {
    const QString zip = u"/data/Ostrel/diagnostics/ostrel-diagnostic-0a1b2c3d.zip"_s;
    struct Case {
        Result result;
        QString title, message;
        QStringList actions;
    };
    const Case cases[] = {
        {Result::savedLocally(zip, Result::SavedLocallyReason::uploadFailed),
         u"Upload Failed, Saved Locally"_s,
         Loc::shared().t(u"support.diagSavedFailMessage"_s),
         {u"support.diagCopyPath"_s, u"support.ok"_s}},
        {Result::savedLocally(zip, Result::SavedLocallyReason::tooLarge),
         u"Saved Locally, File Too Large"_s,
         Loc::shared().t(u"support.diagSavedTooLargeMessage"_s),
         {u"support.diagCopyPath"_s, u"support.ok"_s}},
        {Result::failed(u"Failed to create diagnostic zip: exit 12"_s),
         u"Failed to Create Diagnostic Bundle"_s,
         u"Failed to create diagnostic zip: exit 12"_s,
         {u"support.ok"_s}},
    };
    auto pane = makeSupportPane();
    sends = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        result = c.result;
        const qsizetype revealed = test::simDesktop().revealedPaths().size();
        agreeAndFinish(*pane);
        EXPECT_FALSE(pane->diagWorking());
        EXPECT_EQ(pane->diagOutcomeTitle(), c.title);
        EXPECT_EQ(pane->diagOutcomeMessage(), c.message);
        EXPECT_EQ(pane->diagOutcomeActions(), c.actions);
        const bool kept = c.result.kind == Result::Kind::savedLocally;
        ASSERT_EQ(test::simDesktop().revealedPaths().size(), revealed + (kept ? 1 : 0));
        if (kept) {
            EXPECT_EQ(test::simDesktop().revealedPaths().last(), zip);
            button(pane->diagOutcomeAlert(), u"Copy Path"_s)->click();
            EXPECT_EQ(Platform::shared().pasteboard().string(), zip) << "a path, not a file: address";
        } else {
            // Escape dismisses the alert all the same.
            pane->diagOutcomeAlert()->reject();
        }
        test::drainMain();
        EXPECT_FALSE(pane->diagOutcome());
        EXPECT_FALSE(pane->diagOutcomeAlert());
    }

    Loc::shared().language = Loc::kChinese;
    result = Result::failed(u"Failed to read logs: gone"_s);
    agreeAndFinish(*pane);
    EXPECT_EQ(pane->diagOutcomeMessage(), u"Failed to read logs: gone"_s) << "never looked up";
    EXPECT_NE(pane->diagOutcomeTitle(), u"Failed to Create Diagnostic Bundle"_s);
    Loc::shared().language = Loc::kEnglish;
}

TEST_F(AboutSupportDiagnosticsTest, TheLinksOpenTheMakersPagesAndFollowThePointer) {
    auto pane = makeSupportPane();
    const qsizetype opened = test::simDesktop().openedURLs().size();
    pane->reportBugButton()->click();
    pane->websiteLink()->click();
    pane->privacyLink()->click();
    EXPECT_EQ(test::simDesktop().openedURLs().mid(opened),
              (QList<QUrl>{QUrl(u"https://ostrel.example/feedback"_s), QUrl(u"https://ostrel.example/"_s),
                           QUrl(u"https://ostrel.example/privacy"_s)}));
    EXPECT_EQ(pane->websiteLink()->text(), u"Website"_s);
    EXPECT_EQ(pane->privacyLink()->text(), u"Privacy Policy"_s);

    EXPECT_FALSE(pane->websiteLink()->isHovered());
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(pane->websiteLink(), &enter);
    EXPECT_TRUE(pane->websiteLink()->isHovered());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(pane->websiteLink(), &leave);
    EXPECT_FALSE(pane->websiteLink()->isHovered());

    // An address that is not a web address opens nothing.
    for (const QString& bad : {u"file:///etc/passwd"_s, u"not a url"_s, u""_s}) {
        pane->websiteLink()->setURL(bad);
        pane->websiteLink()->click();
    }
    EXPECT_EQ(test::simDesktop().openedURLs().size(), opened + 3);
}

} // namespace
} // namespace ostrel
