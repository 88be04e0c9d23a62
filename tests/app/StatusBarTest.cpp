// The tray item's popover and menu offscreen, the application menu, the hotkey gate and the
// hand-over of a second start to the first, also once its socket file was taken away, and its
// refusal in the turn of a quit.

#include "SignedOutCoordinator.h"
#include "account/ActiveContext.h"
#include "account/SupabaseManager.h"
#include "app/AlertPresenter.h"
#include "app/AppDelegate.h"
#include "app/OstrelMacApp.h"
#include "app/RecordingHotkeyTarget.h"
#include "app/SingleInstance.h"
#include "app/StatusBarController.h"
#include "backend/BackendManager.h"
#include "delivery/DeliveryFocusHold.h"
#include "foundation/Loc.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/FileServices.h"
#include "platform/Platform.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/AppPaths.h"
#include "runtime/Environment.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"
#include "support/foundation/LogCapture.h"
#include "support/runtime/HelperProgram.h"
#include "support/runtime/OtherUser.h"
#include "support/runtime/TestEnvironment.h"
#include "support/runtime/TestSupport.h"
#include "ui/mainwindow/MainWindowController.h"
#include "ui/mainwindow/MainWindowRootView.h"
#include "ui/mainwindow/MainWindowView.h"
#include "ui/mainwindow/SidebarRows.h"
#include "ui/onboarding/MemoryLinkIntro.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QLayout>
#include <QLocalSocket>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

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
    void hide() override { ++hidden; }
    void popUpMenu(QMenu&) override { ++menusShown; }
    QRect geometry() const override { return {}; }
    int hidden = 0;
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
    void runAlert(const QString&, const QString&, const QStringList&, std::function<void(int)> answered) override {
        if (answered) answered(1);
    }
    std::unique_ptr<StatusItemHost> makeStatusItemHost() override { return nullptr; }
};

class StatusBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::installSignedOutCoordinator();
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
    EXPECT_EQ(controller->popover()->width(), 300);
    EXPECT_EQ(view.row(0).labelText(), "Dictaline");
    EXPECT_EQ(view.row(0).hotkeyText(), "Right Ctrl"); // a fresh install's, with the keyboard's names
    EXPECT_EQ(view.row(2).hotkeyText(), "Alt+2");
    EXPECT_TRUE(view.row(2).hotkeyIsMonospaced());
    UserDefaults::standard().setString(HotkeyManager::promptKey, "");
    hotkeys->reloadHotkeys();
    EXPECT_EQ(view.row(2).hotkeyText(), "Not set");
    EXPECT_FALSE(view.row(2).hotkeyIsMonospaced());

    Loc::shared().language.set(Loc::kChinese);
    EXPECT_EQ(view.row(1).labelText(), "快速问答");
    EXPECT_EQ(view.row(0).hotkeyText(), "右 Ctrl");
    EXPECT_EQ(view.footerText(0), "历史记录");
    EXPECT_EQ(view.statusToolTip(), "此版本未配置后端");
}

TEST_F(StatusBarTest, ThePopoverStacksItsFiveSectionsWithoutSpacingOrEmptyBands) {
    StatusBarPopoverView& view = *controller->popoverView();
    controller->popover()->show();
    QApplication::processEvents();
    QWidget* content = view.findChild<QWidget*>("popoverContent");
    ASSERT_TRUE(content);
    QList<QWidget*> sections;
    for (QObject* child : content->children())
        if (auto* w = qobject_cast<QWidget*>(child)) sections << w;
    std::sort(sections.begin(), sections.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    ASSERT_EQ(sections.size(), 5);
    EXPECT_EQ(sections[0]->objectName(), "statusRow");
    EXPECT_EQ(sections[2]->objectName(), "hotkeyRows");
    EXPECT_EQ(sections[4]->objectName(), "footer");
    for (int i = 1; i < 5; ++i) EXPECT_EQ(sections[i]->y(), sections[i - 1]->geometry().bottom() + 1) << i;
    for (QWidget* s : sections) EXPECT_EQ(s->width(), 300);
    EXPECT_EQ(sections[0]->layout()->contentsMargins(), QMargins(16, 16, 16, 12));
    EXPECT_EQ(sections[2]->layout()->contentsMargins(), QMargins(12, 12, 12, 12));
    EXPECT_EQ(sections[2]->layout()->spacing(), 8);
    EXPECT_EQ(sections[4]->layout()->contentsMargins(), QMargins(16, 10, 16, 10));
    // The popover is as high as its content: no empty band above or below it.
    EXPECT_EQ(content->mapTo(controller->popover(), QPoint(0, 0)), QPoint(0, 0));
    EXPECT_EQ(controller->popover()->height(), content->height());
    controller->popover()->close();
}

TEST_F(StatusBarTest, TheStatusDotIsGreenOnlyWhenATurnCouldGoThrough) {
    // This build names no backend and no sign-in service: connected or not, the dot is not green.
    StatusBarPopoverView& unconfigured = *controller->popoverView();
    BackendManager::shared().isConnected.set(true);
    EXPECT_EQ(unconfigured.statusColor(), QColor(0x8E, 0x8E, 0x93));
    EXPECT_EQ(unconfigured.statusToolTip(), "Backend not configured for this build");

    bool configured = true;
    SupabaseManager& account = SupabaseManager::shared();
    StatusBarPopoverView view(nullptr, *hotkeys, BackendManager::shared(), account, [&] { return configured; });
    const QColor grey = QColor(0x8E, 0x8E, 0x93);
    const struct {
        bool configured, signedIn, connected;
        QColor color;
        const char* tip;
    } cases[] = {
        {false, true, true, grey, "Backend not configured for this build"},
        {true, false, true, grey, "Signed out"},
        {true, true, false, QColor(0xFF, 0x95, 0x00), "Backend starting…"},
        {true, true, true, QColor(0x34, 0xC7, 0x59), "Backend connected"},
    };
    for (const auto& c : cases) {
        configured = c.configured;
        account.isAuthenticated.set(c.signedIn);
        BackendManager::shared().isConnected.set(!c.connected);
        BackendManager::shared().isConnected.set(c.connected); // a change refreshes the view
        EXPECT_EQ(view.statusColor(), c.color) << c.tip;
        EXPECT_EQ(view.statusToolTip(), c.tip);
    }
    Loc::shared().language.set(Loc::kChinese);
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
    ASSERT_EQ(actions.size(), 9);
    EXPECT_EQ(actions[1]->shortcut(), QKeySequence("Ctrl+,"));
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->text(), "Quit Ostrel");
    EXPECT_EQ(actions[3]->shortcut(), QKeySequence("Ctrl+Q"));
    EXPECT_EQ(actions[5]->shortcut(), QKeySequence("Ctrl+2"));
    actions[5]->trigger(); // History while the window does not exist: nothing opens
    drainMain();
    EXPECT_FALSE(delegate->mainWindowController());
    actions[0]->trigger(); // About opens the window
    EXPECT_EQ(delegate->mainWindowController()->currentPage(), SidebarPage::about);
    actions[8]->trigger(); // About (page) with Ctrl+5 just switches
    actions[6]->trigger();
    drainMain();
    EXPECT_EQ(delegate->mainWindowController()->currentPage(), SidebarPage::settings);
}

// With no tray host the window's menu is the only way out: Ctrl+Q in the window ends the
// application's loop as the tray's Quit does.
TEST_F(StatusBarTest, CtrlQInTheMainWindowQuitsAsTheTraysQuitDoes) {
    delegate->setMainWindowMenuInstaller(
        [this](QMenuBar& menuBar) { OstrelMacApp::installCommands(menuBar, *delegate); });
    delegate->openMainWindow(SidebarPage::dashboard);
    ASSERT_TRUE(delegate->mainWindowController());
    QWidget* window = delegate->mainWindowController()->menuBar().window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const auto runUntilQuit = [](const std::function<void()>& press, int waitMs) {
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        limit.start(waitMs);
        QTimer::singleShot(0, press);
        return QCoreApplication::exec() == 0;
    };
    EXPECT_TRUE(runUntilQuit([window] { QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier); }, 5000));
    EXPECT_TRUE(runUntilQuit([] { StatusBarController::quitApp(); }, 5000));
    // Another key leaves the loop to its time-out.
    EXPECT_FALSE(runUntilQuit([window] { QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier); }, 300));
}

// With an alert of the program's or a sheet in front, Ctrl+Q in it, the window menu's Quit (also
// clicked, as the desktop delivers clicks) and the tray's end the loop as with nothing open: the
// alert blocks no window, and a sheet blocks the window's content but not its menu bar's Quit.
TEST_F(StatusBarTest, EveryQuitEndsTheLoopWithAnAlertOrASheetInFront) {
    delegate->setMainWindowMenuInstaller(
        [this](QMenuBar& menuBar) { OstrelMacApp::installCommands(menuBar, *delegate); });
    DeliveryFocusHold hold;
    AlertPresenter presenter(hold);
    const struct {
        const char* name;
        std::function<QWidget*(QWidget* window)> open;
    } fronts[] = {
        {"an alert",
         [&](QWidget*) -> QWidget* {
             presenter.present({"History isn't being saved", "Why", {"OK"}, {}});
             return presenter.current();
         }},
        {"the memory introduction sheet",
         [](QWidget* window) -> QWidget* {
             auto* sheet = new MemoryLinkIntroSheet(window);
             sheet->setAttribute(Qt::WA_DeleteOnClose);
             sheet->setWindowModality(Qt::WindowModal);
             sheet->open();
             return sheet;
         }},
    };
    const struct {
        const char* name;
        std::function<void(QWidget* front, QAction* menuQuit)> press;
    } ways[] = {
        {"Ctrl+Q", [](QWidget* front, QAction*) { QTest::keyClick(front, Qt::Key_Q, Qt::ControlModifier); }},
        {"the window menu's Quit", [](QWidget*, QAction* menuQuit) { menuQuit->trigger(); }},
        {"a click on the window menu's Quit",
         [](QWidget*, QAction* menuQuit) {
             // As the user reaches it: the "Ostrel" title of the window's bar, then the item.
             QMenu* menu = nullptr;
             QMenuBar* bar = nullptr;
             for (QObject* holder : menuQuit->associatedObjects())
                 if (auto* m = qobject_cast<QMenu*>(holder); m && qobject_cast<QMenuBar*>(m->parent())) {
                     menu = m;
                     bar = qobject_cast<QMenuBar*>(m->parent());
                 }
             ASSERT_TRUE(bar);
             // Through the windows, as the desktop delivers a click: a window a modal one blocks
             // takes none.
             const auto click = [](QWidget* widget, QPoint at) {
                 QWidget* window = widget->window();
                 QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, widget->mapTo(window, at));
             };
             click(bar, bar->actionGeometry(menu->menuAction()).center());
             ASSERT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }));
             click(menu, menu->actionGeometry(menuQuit).center());
         }},
        {"the tray menu's Quit",
         [this](QWidget*, QAction*) {
             fakeHost->right();
             controller->contextMenu()->actions().last()->trigger();
         }},
        {"the popover's Quit", [this](QWidget*, QAction*) { controller->popoverView()->pressFooter(2); }},
    };
    for (const auto& front : fronts) {
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(front.name) + ", " + way.name);
            delegate->openMainWindow(SidebarPage::dashboard);
            QMenuBar& bar = delegate->mainWindowController()->menuBar();
            QAction* menuQuit = bar.actions()[0]->menu()->actions()[3];
            QPointer<QWidget> shown = front.open(bar.window());
            ASSERT_TRUE(shown);
            shown->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(shown));
            if (std::string(front.name) == "an alert") {
                EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
            }
            QTimer limit;
            limit.setSingleShot(true);
            QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(1); });
            limit.start(5000);
            QTimer::singleShot(0, [&] { way.press(shown, menuQuit); });
            EXPECT_EQ(QCoreApplication::exec(), 0);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_FALSE(shown && shown->isVisible());
            delete shown.data();
        }
    }
}

// A sheet keeps the window's content and the menu bar's other items from use until it closes;
// Quit stays usable, and the items a sheet found disabled stay so after it.
TEST_F(StatusBarTest, ASheetBlocksTheWindowsContentAndItsOtherMenuItemsButNotQuit) {
    delegate->setMainWindowMenuInstaller(
        [this](QMenuBar& menuBar) { OstrelMacApp::installCommands(menuBar, *delegate); });
    delegate->openMainWindow(SidebarPage::dashboard);
    MainWindowController& main = *delegate->mainWindowController();
    const QList<QAction*> items = main.menuBar().actions()[0]->menu()->actions();
    QAction* about = items[0];
    QAction* settings = items[1];
    QAction* quit = items[3];
    about->setEnabled(false);
    // Opened from inside the content, as the program's sheets are.
    QPointer<MemoryLinkIntroSheet> sheet = new MemoryLinkIntroSheet(main.rootView().mainView());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
    SidebarRow* history = main.rootView().mainView()->sidebar()->row(SidebarPage::history);
    const auto clickHistory = [history] {
        QTest::mouseClick(history, Qt::LeftButton, {}, QPoint(history->width() - 6, 4));
    };
    clickHistory();
    EXPECT_EQ(main.currentPage(), SidebarPage::dashboard) << "the content takes no click under the sheet";
    EXPECT_FALSE(settings->isEnabled());
    EXPECT_TRUE(quit->isEnabled());
    // The sheet itself, the content's child, is answered as ever.
    ASSERT_TRUE(sheet->doneButton()->isEnabled());
    QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(sheet);
    clickHistory();
    EXPECT_EQ(main.currentPage(), SidebarPage::history);
    EXPECT_TRUE(settings->isEnabled());
    EXPECT_FALSE(about->isEnabled());
}

// Each of the program's ways to quit marks the single instance first: a start read in the same
// turn as the quit is refused. A window refuses the quit, so the loop goes on, and on the next
// turn a start is taken again.
TEST_F(StatusBarTest, EveryQuitRefusesAStartInItsTurnAndARefusedQuitTakesStartsAgain) {
    // A caught signal asks for the quit on a socket's activation. The other ways are asked for
    // on one too, so that the quit and a start's message are ready for the same turn.
    OstrelMacApp::catchQuitSignals();
    [[maybe_unused]] static const bool watched =
        (OstrelMacApp::quitOnCaughtSignals(*QCoreApplication::instance()), true);
    int turn[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, turn), 0);
    const auto closeTurn = qScopeGuard([&] {
        ::close(turn[0]);
        ::close(turn[1]);
    });
    std::function<void()> quitInTheTurn;
    QSocketNotifier notifier(turn[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char byte;
        [[maybe_unused]] auto n = ::read(turn[0], &byte, 1);
        quitInTheTurn();
    });
    const auto onActivation = [&](std::function<void()> quit) {
        quitInTheTurn = std::move(quit);
        EXPECT_EQ(::write(turn[1], "q", 1), 1);
    };
    QMenuBar bar;
    OstrelMacApp::installCommands(bar, *delegate);
    QAction* menuQuit = bar.actions()[0]->menu()->actions()[3];
    ASSERT_EQ(menuQuit->shortcut(), QKeySequence("Ctrl+Q"));
    const struct {
        const char* name;
        std::function<void()> ask;
    } paths[] = {
        {"SIGTERM", [] { ::raise(SIGTERM); }},
        {"SIGINT", [] { ::raise(SIGINT); }},
        {"the tray menu's Quit", [&] { onActivation(StatusBarController::quitApp); }},
        {"the popover's Quit", [&] { onActivation([this] { controller->popoverView()->pressFooter(2); }); }},
        {"the window menu's Quit", [&] { onActivation([menuQuit] { menuQuit->trigger(); }); }},
        {"Relaunch Ostrel", [&] { onActivation(InternalErrorShellView::relaunch); }},
    };
    class RefusesToClose final : public QWidget {
    public:
        int asked = 0;

    private:
        void closeEvent(QCloseEvent* event) override {
            ++asked;
            event->ignore();
        }
    } window;
    window.show();
    SingleInstance first;
    ASSERT_EQ(first.listen(), SingleInstance::ListenOutcome::listening);
    QList<QUrl> taken;
    first.onURLs = [&](const QList<QUrl>& urls) { taken << urls; };
    // A closed connection is counted until its deferred deletion.
    const auto openConnectionsReach = [&](int count) {
        return waitUntil([&] {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return first.openConnections() == count;
        });
    };
    const QByteArray message = "ostrel://settings\n\n";
    const auto quitThrough = [&](const auto& path) {
        // Taken before its message comes, so the message is read in the quit's turn.
        QLocalSocket duringTheQuit;
        duringTheQuit.connectToServer(first.listeningPath());
        ASSERT_TRUE(duringTheQuit.waitForConnected(2000));
        ASSERT_TRUE(openConnectionsReach(1));
        const int asked = window.asked;
        duringTheQuit.write(message);
        ASSERT_TRUE(duringTheQuit.waitForBytesWritten(2000));
        path.ask();
        EXPECT_TRUE(waitUntil([&] { return duringTheQuit.state() == QLocalSocket::UnconnectedState; }));
        EXPECT_EQ(duringTheQuit.readAll(), QByteArray());
        EXPECT_TRUE(taken.isEmpty());
        EXPECT_EQ(window.asked, asked + 1) << "the quit did not ask the windows to close";

        QLocalSocket afterIt;
        afterIt.connectToServer(first.listeningPath());
        ASSERT_TRUE(afterIt.waitForConnected(2000));
        afterIt.write(message);
        EXPECT_TRUE(waitUntil([&] { return afterIt.bytesAvailable() >= 3; }));
        EXPECT_EQ(afterIt.readAll(), "ok\n");
        EXPECT_EQ(taken, QList<QUrl>{QUrl("ostrel://settings")});
        taken.clear();
        afterIt.disconnectFromServer();
        ASSERT_TRUE(openConnectionsReach(0));
    };
    // Inside the application's loop: only there does a quit ask the windows to close.
    QTimer::singleShot(0, [&] {
        const auto leave = qScopeGuard([] { QCoreApplication::exit(0); });
        for (const auto& path : paths) {
            SCOPED_TRACE(path.name);
            quitThrough(path);
        }
    });
    EXPECT_EQ(QCoreApplication::exec(), 0);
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

TEST(SingleInstance, OnlyArgumentsOfTheLowerCaseSchemeAreURLs) {
    const QStringList arguments{
        "ostrel://settings", "OSTREL://settings",  "Ostrel://auth/callback?code=1",  "--verbose",
        "https://x.test",    " ostrel://settings", "ostrel://auth/callback?code=abc"};
    EXPECT_EQ(SingleInstance::urlsIn(arguments),
              (QList<QUrl>{QUrl("ostrel://settings"), QUrl("ostrel://auth/callback?code=abc")}));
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

bool acceptsConnections(const QString& socketPath) {
    QLocalSocket probe;
    probe.connectToServer(socketPath);
    const bool connected = probe.state() == QLocalSocket::ConnectedState || probe.waitForConnected(1000);
    probe.abort();
    return connected;
}

// The program started again as the user would, finding the first where this test put it (the
// same private folder). `whileRunning` runs once it started.
struct SecondStart {
    int exitCode = -1;
    QByteArray standardError;
};

SecondStart startAgain(const QStringList& arguments, const std::function<void()>& whileRunning = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("XDG_RUNTIME_DIR");
    env.insert("XDG_CACHE_HOME", QDir::cleanPath(AppPaths::shared().caches() + "/.."));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(test::helperProgram(OSTREL_PROGRAM), arguments);
    SecondStart out;
    if (!second.waitForStarted(5000)) {
        ADD_FAILURE() << "the second start did not start";
        return out;
    }
    if (whileRunning) whileRunning();
    if (!waitUntil([&] { return second.state() == QProcess::NotRunning; }, std::chrono::seconds(40))) {
        ADD_FAILURE() << "the second start did not end";
        second.kill();
        second.waitForFinished(5000);
        return out;
    }
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    out.exitCode = second.exitCode();
    out.standardError = second.readAllStandardError();
    return out;
}

TEST(SingleInstance, ASecondStartHandsItsURLToTheFirstAndExits) {
    SingleInstance first;
    ASSERT_EQ(first.listen(), SingleInstance::ListenOutcome::listening);
    QList<QUrl> received;
    int reopened = 0;
    first.onURLs = [&](const QList<QUrl>& urls) { received << urls; };
    first.onReopen = [&] { ++reopened; };
    SingleInstance other;
    EXPECT_EQ(other.listen(), SingleInstance::ListenOutcome::anotherInstance);

    // An empty argument does not end the list early.
    for (const QStringList& arguments : {QStringList{"", "ostrel://settings", "--verbose"}, QStringList{}})
        EXPECT_EQ(startAgain(arguments).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return reopened == 1; }));
    EXPECT_EQ(received, QList<QUrl>{QUrl("ostrel://settings")});
    EXPECT_EQ(QFileInfo(first.listeningPath()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
}

// A first that takes no more connections (another peer holds them all) never says "ok": the
// later start tries for a while, then says its URL was not taken and fails.
TEST(SingleInstance, ASecondStartTheFirstRefusesSaysSoAndFails) {
    SingleInstance first;
    ASSERT_EQ(first.listen(), SingleInstance::ListenOutcome::listening);
    QList<QUrl> received;
    first.onURLs = [&](const QList<QUrl>& urls) { received << urls; };
    std::vector<std::unique_ptr<QLocalSocket>> peer;
    for (int i = 0; i < SingleInstance::maxConnections; ++i) {
        peer.push_back(std::make_unique<QLocalSocket>());
        peer.back()->connectToServer(first.listeningPath());
        ASSERT_TRUE(peer.back()->waitForConnected(2000));
    }
    ASSERT_TRUE(waitUntil([&] { return first.openConnections() == SingleInstance::maxConnections; }));

    const SecondStart second = startAgain({"ostrel://auth/callback?code=c1"});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(second.standardError.contains("did not take")) << second.standardError.toStdString();
    EXPECT_TRUE(received.isEmpty());
}

// Of two starts at once, the one that lost the lock may look before the winner listens: it
// waits for the winner and hands its URL over.
TEST(SingleInstance, ASecondStartWaitsForAFirstThatHoldsTheLockButListensLate) {
    const QString lockPath = SingleInstance::lockPathFor(SingleInstance::socketPaths().front());
    auto lock = std::make_unique<FileLock>(lockPath);
    ASSERT_TRUE(lock->tryLock());
    // The later start's look at the lock ends with a read-only close.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(lockPath).constData(), IN_CLOSE_NOWRITE), 0);
    SingleInstance first;
    QList<QUrl> received;
    first.onURLs = [&](const QList<QUrl>& urls) { received << urls; };

    const SecondStart second = startAgain({"ostrel://settings"}, [&] {
        alignas(inotify_event) char events[4096];
        EXPECT_TRUE(waitUntil([&] { return ::read(watch, events, sizeof events) > 0; }, std::chrono::seconds(20)));
        lock.reset();
        EXPECT_EQ(first.listen(), SingleInstance::ListenOutcome::listening);
    });
    ::close(watch);
    EXPECT_EQ(second.exitCode, 0) << second.standardError.toStdString();
    EXPECT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, QList<QUrl>{QUrl("ostrel://settings")});
}

// A clean-up of the runtime folder takes the socket file (or its lock) from under the running
// program, which goes on listening where nobody reaches it (or unguarded). At its next check it
// listens again, so a later start made meanwhile still hands over; a check that finds its own
// files leaves the server alone.
TEST(SingleInstance, ASocketFileRemovedOrReplacedUnderTheFirstIsListenedOnAgain) {
    // A replacement is renamed into place, so it never has the inode of the file it replaces.
    const auto replaceWith = [](const QString& path, bool socket) {
        const QString temporary = path + ".new";
        if (socket) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, QFile::encodeName(temporary).constData(), sizeof addr.sun_path - 1);
            EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
            ::close(fd); // a socket file nobody listens on
        } else {
            QFile file(temporary);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        }
        EXPECT_EQ(::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()), 0);
    };
    const struct {
        const char* name;
        std::function<void(const QString&)> change;
        const char* reason;
    } cases[] = {
        {"removed", [](const QString& path) { EXPECT_TRUE(QFile::remove(path)); }, "socket_file_gone"},
        {"replaced by a file", [&](const QString& path) { replaceWith(path, false); }, "socket_file_replaced"},
        {"replaced by a socket", [&](const QString& path) { replaceWith(path, true); }, "socket_file_replaced"},
        // A start would find neither the lock nor, once the socket went too, the program.
        {"its lock removed", [](const QString& path) { EXPECT_TRUE(QFile::remove(SingleInstance::lockPathFor(path))); },
         "lock_file_gone"},
    };
    auto& clock = static_cast<ManualClock&>(Clock::shared());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const auto relistens = [&] { return log.eventRecords("single_instance_relisten"); };
        SingleInstance first;
        ASSERT_EQ(first.listen(), SingleInstance::ListenOutcome::listening);
        QList<QUrl> received;
        first.onURLs = [&](const QList<QUrl>& urls) { received << urls; };
        clock.advance(SingleInstance::listenCheckInterval);
        EXPECT_TRUE(relistens().isEmpty());

        c.change(first.listeningPath());
        const SecondStart second =
            startAgain({"ostrel://settings"}, [&] { clock.advance(SingleInstance::listenCheckInterval); });
        EXPECT_EQ(second.exitCode, 0) << second.standardError.toStdString();
        EXPECT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
        EXPECT_EQ(received, QList<QUrl>{QUrl("ostrel://settings")});
        const QList<QJsonObject> records = relistens();
        ASSERT_EQ(records.size(), 1);
        EXPECT_EQ(records[0].value("reason").toString(), c.reason);
        EXPECT_TRUE(records[0].value("ok").toBool());
        EXPECT_EQ(QFileInfo(first.listeningPath()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
        EXPECT_EQ(FileLock::probeExclusive(SingleInstance::lockPathFor(first.listeningPath())), FileLock::Probe::held);
    }
}

// A clean-up takes the private folder, the socket and the lock with it, and the user starts the
// program again: before the running copy has noticed, or 0.3, 1 or 2 s later, with the folder
// watched or only checked every listenCheckInterval. However the start and the running copy's
// listening again fall, the start hands its URL to the running copy and ends, and the running
// copy is left listening and holding the lock.
TEST(SingleInstance, AStartAfterACleanUpTookTheFolderHandsOverAndOneCopyRemains) {
    using namespace std::chrono_literals;
    const struct {
        const char* name;
        bool watched;
        std::chrono::milliseconds startAfter;
        bool folderKept = false; // only the files in it were removed
    } cases[] = {
        {"at once, watched", true, 0ms},  {"0.3 s, watched", true, 300ms},
        {"1 s, watched", true, 1000ms},   {"2 s, watched", true, 2000ms},
        {"0.3 s, checked", false, 300ms}, {"1 s, checked", false, 1000ms},
        {"2 s, checked", false, 2000ms},  {"at once, checked, the folder kept", false, 0ms, true},
    };
    auto& clock = static_cast<ManualClock&>(Clock::shared());
    SimDesktop& desktop = *ServiceRegistry::instance().get<SimDesktop>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        SingleInstance first;
        ASSERT_EQ(first.listen(), SingleInstance::ListenOutcome::listening);
        if (c.watched) first.watchWith(Platform::shared().fileServices());
        QList<QUrl> received;
        first.onURLs = [&](const QList<QUrl>& urls) { received << urls; };
        const QString socketPath = first.listeningPath(), folder = QFileInfo(socketPath).path();
        const QString lockPath = SingleInstance::lockPathFor(socketPath);
        if (c.folderKept) {
            ASSERT_TRUE(QFile::remove(socketPath));
            ASSERT_TRUE(QFile::remove(lockPath));
        } else {
            ASSERT_TRUE(QDir(folder).removeRecursively());
        }
        // The watch tells of the removal at once (the simulated desktop tells it when asked to);
        // the check comes at listenCheckInterval.
        const bool noticedFirst = c.watched ? c.startAfter > 0ms : c.startAfter >= SingleInstance::listenCheckInterval;
        const auto notice = [&](std::chrono::milliseconds after) {
            if (c.watched)
                desktop.touchFolder(folder);
            else
                clock.advance(SingleInstance::listenCheckInterval - after);
        };
        if (noticedFirst && c.watched) {
            notice(0ms);
            ASSERT_TRUE(waitUntil([&] { return !log.eventRecords("single_instance_relisten").isEmpty(); }));
        }
        clock.advance(c.startAfter);
        const SecondStart second = startAgain({"ostrel://settings"}, [&] {
            if (noticedFirst) return;
            // The start took the lock before it made its socket, whose file is there a moment
            // before it listens: a settle sent in between is refused and asked again only at the
            // next check, which this clock holds back.
            ASSERT_TRUE(waitUntil([&] { return acceptsConnections(socketPath); }, 40s));
            notice(c.startAfter);
        });
        EXPECT_EQ(second.exitCode, 0) << second.standardError.toStdString();
        EXPECT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
        EXPECT_EQ(received, QList<QUrl>{QUrl("ostrel://settings")});
        EXPECT_TRUE(first.isListening());
        // The start has ended: the lock held is the running copy's.
        EXPECT_EQ(FileLock::probeExclusive(lockPath), FileLock::Probe::held);
        const QList<QJsonObject> relistens = log.eventRecords("single_instance_relisten");
        EXPECT_EQ(relistens.size(), 1);
        for (const QJsonObject& record : relistens) EXPECT_TRUE(record.value("ok").toBool());
        const QList<QJsonObject> settled = log.eventRecords("single_instance_settled");
        EXPECT_EQ(settled.size(), noticedFirst ? 0 : 1);
        for (const QJsonObject& record : settled) EXPECT_EQ(record.value("outcome").toString(), "stayed");
    }
}

// The runtime folder is the user's own in a sticky shared folder, as the start accepts. A clean-up
// removes it (or renames it away) and another user may put an open folder of theirs in its place,
// with a link at the socket's name to a file of the user's. Listening again makes the folder
// afresh where nobody stands in its place; in the other user's folder it makes nothing and
// changes nothing the link leads to, and the log says why, once.
TEST(SingleInstance, ListeningAgainMakesNothingInAFolderAnotherUserPutInTheRuntimeFoldersPlace) {
    if (!canActAsOtherUser()) GTEST_SKIP() << "only root can act as another user to put a folder there";
    const struct {
        const char* name;
        bool renamed;
        bool theirsPutThere;
    } cases[] = {{"removed", false, false},
                 {"removed, theirs put there", false, true},
                 {"renamed away, theirs put there", true, true}};
    auto& clock = static_cast<ManualClock&>(Clock::shared());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString base = dir.path(), shared = base + "/shared", runtime = shared + "/Ostrel";
        const QString publicFile = base + "/public.txt";
        // Others may pass through, as they must to reach a folder shared with them.
        ASSERT_EQ(::chmod(QFile::encodeName(base).constData(), 0755), 0);
        ASSERT_TRUE(QDir().mkpath(shared));
        ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        {
            QFile file(publicFile);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("public");
        }
        ASSERT_EQ(::chmod(QFile::encodeName(publicFile).constData(), 0644), 0);
        AppPaths::install(std::make_shared<AppPaths>(
            Environment({{"HOME", base + "/home"}, {"XDG_CACHE_HOME", base + "/cache"}, {"XDG_RUNTIME_DIR", shared}})));
        ASSERT_EQ(AppPaths::shared().foreignFolders(), QStringList());
        LogCapture log;
        const auto relistens = [&] { return log.eventRecords("single_instance_relisten"); };
        SingleInstance first;
        ASSERT_EQ(first.listen(), SingleInstance::ListenOutcome::listening);
        ASSERT_EQ(first.listeningPath(), runtime + "/instance.sock");

        if (c.renamed) {
            ASSERT_EQ(::rename(QFile::encodeName(runtime).constData(), QFile::encodeName(shared + "/old").constData()),
                      0);
        } else {
            ASSERT_TRUE(QDir(runtime).removeRecursively());
        }
        const QByteArray theirs = QFile::encodeName(runtime);
        const QByteArray link = QFile::encodeName(first.listeningPath());
        const QByteArray target = QFile::encodeName(publicFile);
        if (c.theirsPutThere) {
            ASSERT_TRUE(asOtherUser([&] {
                return ::mkdir(theirs.constData(), 0777) == 0 && ::chmod(theirs.constData(), 0777) == 0 &&
                               ::symlink(target.constData(), link.constData()) == 0
                           ? 0
                           : 1;
            }));
        }
        clock.advance(SingleInstance::listenCheckInterval);
        QList<QJsonObject> records = relistens();
        ASSERT_EQ(records.size(), 1);
        EXPECT_EQ(records[0].value("reason").toString(),
                  c.theirsPutThere ? "socket_file_replaced" : "socket_file_gone");
        if (!c.theirsPutThere) {
            EXPECT_TRUE(records[0].value("ok").toBool());
            EXPECT_TRUE(first.isListening());
            QLocalSocket later;
            later.connectToServer(first.listeningPath());
            EXPECT_TRUE(later.waitForConnected(2000));
            EXPECT_EQ(QFileInfo(runtime).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
            EXPECT_EQ(QFileInfo(first.listeningPath()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
            continue;
        }
        EXPECT_FALSE(records[0].value("ok").toBool());
        EXPECT_TRUE(records[0].value("error").toString().contains(
            QString("the way to it passes %1, which another user can replace").arg(runtime)))
            << records[0].value("error").toString().toStdString();
        EXPECT_FALSE(first.isListening());
        EXPECT_EQ(QDir(runtime).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                  QStringList{"instance.sock"});
        EXPECT_TRUE(QFileInfo(first.listeningPath()).isSymLink());
        EXPECT_EQ(QFileInfo(publicFile).permissions() & (QFile::ReadGroup | QFile::ReadOther),
                  QFile::ReadGroup | QFile::ReadOther);
        // Refused again at the next check, without a word more.
        clock.advance(SingleInstance::listenCheckInterval);
        EXPECT_EQ(relistens().size(), 1);
        EXPECT_EQ(QDir(runtime).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                  QStringList{"instance.sock"});
    }
}

// A runtime folder that cannot hold the socket is told apart from a running program: the
// socket goes to the private folder under the caches, and a second start still finds it.
TEST(SingleInstance, ARuntimeFolderThatCannotHoldTheSocketFallsBackToThePrivateFolder) {
    const QString root = testRoot();
    const struct {
        const char* name;
        QString runtime;
        bool ostrelIsAFile;
        const char* problem;
    } cases[] = {
        {"Ostrel is a file", root + "/run-file", true, "(it is a file)"},
        {"path too long for a socket", root + "/" + QString(120, u'r'), false, "longer than the 107"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(c.runtime));
        if (c.ostrelIsAFile) {
            QFile file(c.runtime + "/Ostrel");
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        const QHash<QString, QString> vars{
            {"HOME", root + "/home"}, {"XDG_CACHE_HOME", root + "/cache"}, {"XDG_RUNTIME_DIR", c.runtime}};
        AppPaths::install(std::make_shared<AppPaths>(Environment(vars)));

        SingleInstance first;
        ASSERT_EQ(first.listen(), SingleInstance::ListenOutcome::listening);
        EXPECT_EQ(first.listeningPath(), AppPaths::shared().caches() + "/tmp/instance.sock");
        ASSERT_EQ(first.problems().size(), 1);
        EXPECT_TRUE(first.problems()[0].contains(c.problem)) << first.problems()[0].toStdString();

        SingleInstance second;
        EXPECT_EQ(second.listen(), SingleInstance::ListenOutcome::anotherInstance);
    }
}

} // namespace
} // namespace ostrel::test
