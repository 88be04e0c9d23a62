// The tray item's popover and menu offscreen, the application menu, the hotkey gate and the
// hand-over of a second start to the first.

#include "account/ActiveContext.h"
#include "app/AppDelegate.h"
#include "app/OstrelMacApp.h"
#include "app/RecordingHotkeyTarget.h"
#include "app/SingleInstance.h"
#include "app/StatusBarController.h"
#include "backend/BackendManager.h"
#include "foundation/Loc.h"
#include "hotkeys/HotkeyManager.h"
#include "runtime/AppPaths.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"
#include "support/runtime/TestSupport.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QMenuBar>
#include <QProcess>

namespace ostrel::test {
namespace {

class FakeHost final : public StatusItemHost {
public:
    std::function<void()> left, right;
    int menusShown = 0;
    void show(const QIcon&, const QString&, std::function<void()> l, std::function<void()> r) override {
        left = std::move(l);
        right = std::move(r);
    }
    void popUpMenu(QMenu&) override { ++menusShown; }
    QRect geometry() const override { return {}; }
};

// The delegate without a launch: only its windows are used.
class NoServices final : public LaunchServices {
public:
    void startCrashReporting() override {}
    void startStallMonitor() override {}
    void observeNamespaces() override {}
    void makeDictionaryAndUpdater() override {}
    void setBackendConnected(bool) override {}
    void startBridgeServer() override {}
    void stopBridgeServer() override {}
    QCoro::Task<void> migrateStorage() override { co_return; }
    QCoro::Task<void> awaitInitialSessionCheck(Clock::Duration) override { co_return; }
    bool isAuthenticated() const override { return false; }
    void startHotkeys() override {}
    void unregisterHotkeys() override {}
    std::function<void()> microphoneWarmUp() override {
        return [] {};
    }
    void handleAuthCallback(const QString&) override {}
    void shutDownAgentBridges() override {}
    void stopWindowChangeMonitor(Clock::Duration) override {}
    void tickProfileDigest() override {}
    void disconnectGaze() override {}
    int runAlert(const QString&, const QString&, const QStringList&) override { return 1; }
    std::unique_ptr<StatusItemHost> makeStatusItemHost() override { return nullptr; }
};

class StatusBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        ServiceRegistry::instance().install<HotkeyManager>(hotkeys);
        auto host = std::make_unique<FakeHost>();
        fakeHost = host.get();
        controller = std::make_unique<StatusBarController>(delegate.get(), std::move(host));
    }
    std::shared_ptr<HotkeyManager> hotkeys = std::make_shared<HotkeyManager>();
    std::unique_ptr<AppDelegate> delegate = std::make_unique<AppDelegate>(std::make_shared<NoServices>());
    FakeHost* fakeHost = nullptr;
    std::unique_ptr<StatusBarController> controller;
};

TEST_F(StatusBarTest, ThePopoverShowsTheHotkeysAsTheyChange) {
    StatusBarPopoverView& view = *controller->popoverView();
    EXPECT_EQ(controller->popover()->size(), QSize(300, 380));
    EXPECT_EQ(view.row(0).labelText(), "Dictaline");
    EXPECT_EQ(view.row(0).hotkeyText(), "Fn");
    EXPECT_EQ(view.row(2).hotkeyText(), "⌥ 2");
    EXPECT_TRUE(view.row(2).hotkeyIsMonospaced());
    UserDefaults::standard().setString(HotkeyManager::promptKey, "");
    hotkeys->reloadHotkeys();
    EXPECT_EQ(view.row(2).hotkeyText(), "Not set");
    EXPECT_FALSE(view.row(2).hotkeyIsMonospaced());

    BackendManager::shared().isConnected.set(false);
    EXPECT_EQ(view.statusColor(), QColor(0xFF, 0x95, 0x00));
    EXPECT_EQ(view.statusToolTip(), "Backend starting…");
    BackendManager::shared().isConnected.set(true);
    EXPECT_EQ(view.statusColor(), QColor(0x34, 0xC7, 0x59));

    Loc::shared().language.set(Loc::kChinese);
    EXPECT_EQ(view.row(1).labelText(), "快速问答");
    EXPECT_EQ(view.footerText(0), "历史记录");
    EXPECT_EQ(view.statusToolTip(), "后端已连接");
}

TEST_F(StatusBarTest, ALeftClickTogglesThePopoverAndARightClickOnlyShowsTheMenu) {
    fakeHost->right();
    EXPECT_EQ(fakeHost->menusShown, 1);
    EXPECT_FALSE(controller->popover()->isVisible());
    QStringList titles;
    for (QAction* action : controller->contextMenu()->actions())
        titles << (action->isSeparator() ? QString("-") : action->text());
    EXPECT_EQ(titles, (QStringList{"Open Ostrel", "-", "Settings...", "-", "Quit Ostrel"}));
    fakeHost->left();
    EXPECT_TRUE(controller->popover()->isVisible());
    fakeHost->left();
    EXPECT_FALSE(controller->popover()->isVisible());

    controller->contextMenu()->actions()[2]->trigger();
    ASSERT_TRUE(delegate->mainWindowController());
    EXPECT_EQ(delegate->mainWindowController()->currentPage(), SidebarPage::settings);
    controller->popoverView()->pressFooter(0);
    drainMain();
    EXPECT_EQ(delegate->mainWindowController()->currentPage(), SidebarPage::history);
    delegate.reset(); // the menu's actions do nothing once the delegate is gone
    controller->openMain();
}

TEST_F(StatusBarTest, MenuCommandsOpenOrSwitchTheMainWindow) {
    QMenuBar bar;
    OstrelMacApp::installCommands(bar, *delegate);
    QList<QAction*> actions;
    for (QAction* menu : bar.actions()) actions << menu->menu()->actions();
    ASSERT_EQ(actions.size(), 7);
    EXPECT_EQ(actions[1]->shortcut(), QKeySequence("Ctrl+,"));
    EXPECT_EQ(actions[3]->shortcut(), QKeySequence("Ctrl+2"));
    actions[3]->trigger(); // History while the window does not exist: nothing opens
    drainMain();
    EXPECT_FALSE(delegate->mainWindowController());
    actions[0]->trigger(); // About opens the window
    EXPECT_EQ(delegate->mainWindowController()->currentPage(), SidebarPage::about);
    actions[6]->trigger(); // About (page) with Ctrl+5 just switches
    actions[4]->trigger();
    drainMain();
    EXPECT_EQ(delegate->mainWindowController()->currentPage(), SidebarPage::settings);
}

TEST(HotkeyGate, OnlyASignedInContextIsReady) {
    using Gate = HotkeyManager::HotkeyGateState;
    const BootstrappingContext bootstrapping(1);
    const SignedOutContext signedOut(2);
    const InternalErrorContext internalError(InternalErrorReason::diskFull, 3);
    EXPECT_EQ(hotkeyGateState(nullptr), Gate::bootstrapping);
    EXPECT_EQ(hotkeyGateState(&bootstrapping), Gate::bootstrapping);
    EXPECT_EQ(hotkeyGateState(&signedOut), Gate::signedOut);
    EXPECT_EQ(hotkeyGateState(&internalError), Gate::internalError);
}

TEST(SingleInstanceMessage, TheListEndsAtTheFirstBlankLineHoweverTheBytesArrive) {
    using Args = std::optional<QStringList>;
    const std::pair<QByteArray, Args> cases[] = {
        {"ostrel://a\n--verbose\n\n", QStringList{"ostrel://a", "--verbose"}},
        {"\n", QStringList{}},
        {"\nostrel://a\n\n", QStringList{}}, // a blank first line is the whole list
        {"ostrel://a\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(SingleInstance::messageArguments(bytes), expected) << bytes.toStdString();
        // Byte by byte: the first complete prefix gives the same list.
        Args first;
        for (qsizetype n = 1; n <= bytes.size() && !first; ++n) first = SingleInstance::messageArguments(bytes.left(n));
        EXPECT_EQ(first, expected) << bytes.toStdString();
    }
}

TEST(SingleInstance, ASecondStartHandsItsURLToTheFirstAndExits) {
    SingleInstance first;
    ASSERT_TRUE(first.listen());
    QList<QUrl> received;
    int reopened = 0;
    first.onURLs = [&](const QList<QUrl>& urls) { received << urls; };
    first.onReopen = [&] { ++reopened; };
    SingleInstance other;
    EXPECT_FALSE(other.listen()); // taken

    // The second start finds the socket where the first one put it: the same private folder.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("XDG_RUNTIME_DIR");
    env.insert("XDG_CACHE_HOME", QDir::cleanPath(AppPaths::shared().caches() + "/.."));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // An empty argument does not end the list early.
    for (const QStringList& arguments : {QStringList{"", "ostrel://settings", "--verbose"}, QStringList{}}) {
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(OSTREL_PROGRAM, arguments);
        ASSERT_TRUE(second.waitForStarted(5000));
        ASSERT_TRUE(waitUntil([&] { return second.state() == QProcess::NotRunning; }, std::chrono::seconds(20)));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
    }
    ASSERT_TRUE(waitUntil([&] { return reopened == 1; }));
    EXPECT_EQ(received, QList<QUrl>{QUrl("ostrel://settings")});
    EXPECT_EQ(QFileInfo(SingleInstance::socketPath()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
}

} // namespace
} // namespace ostrel::test
