// The About page's card: which rows a build and its stored channel show, the update check and
// its result, and joining and leaving the Beta channel.

#include "UiTestSupport.h"

#include "platform/Platform.h"
#include "support/runtime/TestSupport.h"
#include "ui/AboutSupportPage.h"

#include <QAbstractButton>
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
    void checkForUpdates() override { ++checks; }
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

} // namespace
} // namespace ostrel
