// The launch in its order, routing, the windows, incoming URLs, notifications and the tear-down,
// with the launch's services recorded.

#include "app/AppDelegate.h"
#include "app/OstrelMacApp.h"

#include "SignedOutCoordinator.h"
#include "account/SecretStore.h"
#include "app/StatusBarController.h"
#include "foundation/Loc.h"
#include "history/HistoryStore.h"
#include "history/SQLiteDatabase.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/GlobalQueues.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"
#include "support/foundation/LogCapture.h"
#include "support/runtime/TestSupport.h"

#include <gtest/gtest.h>
#include <memory>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <condition_variable>
#include <mutex>

#include <ostream>

#include <sys/stat.h>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace ostrel::test {

inline double seconds(Clock::Duration d) { return std::chrono::duration<double>(d).count(); }

// Records each call in order; the session check and the migration wait until released.
class RecordingLaunchServices final : public LaunchServices,
                                      public std::enable_shared_from_this<RecordingLaunchServices> {
public:
    // The warm-up notes its call on a pool thread while the test reads.
    QStringList calls() const {
        std::lock_guard lock(mutex);
        return ownCopy(calls_);
    }
    void note(const QString& call) const {
        std::lock_guard lock(mutex);
        calls_ << call;
    }
    bool authenticated = false;
    bool bridgeFails = false;

    void startCrashReporting() override { note("crash reporting"); }
    void startStallMonitor() override { note("stall monitor"); }
    void observeNamespaces() override { note("namespaces"); }
    void makeDictionaryAndUpdater() override { note("dictionary and updater"); }
    void setBackendConnected(bool connected) override { note(connected ? "connected" : "disconnected"); }
    void startBridgeServer() override {
        note("bridge server");
        if (bridgeFails) throw std::runtime_error("address in use");
    }
    void stopBridgeServer() override { note("bridge server stop"); }
    QCoro::Task<void> migrateStorage() override {
        note("migration");
        co_return;
    }
    QCoro::Task<void> awaitInitialSessionCheck(Clock::Duration timeout) override {
        note(QStringLiteral("session check %1").arg(seconds(timeout)));
        co_return;
    }
    bool isAuthenticated() const override { return authenticated; }
    void startHotkeys() override { note("hotkeys"); }
    void unregisterHotkeys() override { note("hotkeys off"); }
    std::function<void()> microphoneWarmUp() override {
        // The warm-up runs on a pool thread and can come after the test has ended.
        return [self = weak_from_this()] {
            if (const auto services = self.lock()) services->note("microphone");
        };
    }
    void handleAuthCallback(const QString& url) override { note("callback " + url); }
    void shutDownAgentBridges() override { note("agent bridges"); }
    void stopWindowChangeMonitor(Clock::Duration timeout) override {
        note(QStringLiteral("window monitor %1").arg(seconds(timeout)));
    }
    void tickProfileDigest() override { note("profile digest"); }
    void disconnectGaze() override { note("gaze"); }
    void runAlert(const QString& title, const QString& message, const QStringList&,
                  std::function<void(int)> answered) override {
        note("alert " + title);
        {
            std::lock_guard lock(mutex);
            alertMessages_ << message;
        }
        if (answered) answered(0);
    }
    QStringList alertMessages() const {
        std::lock_guard lock(mutex);
        return ownCopy(alertMessages_);
    }
    // Notes only its end: the launch's order is the delegate's own.
    class NotedItem final : public StatusItemHost {
    public:
        explicit NotedItem(std::weak_ptr<const RecordingLaunchServices> services) : services_(std::move(services)) {}
        void show(const QIcon&, const QString&, std::function<void()>, std::function<void()>) override {}
        void hide() override {
            if (const auto services = services_.lock()) services->note("status item gone");
        }
        void popUpMenu(QMenu&) override {}
        QRect geometry() const override { return {}; }

    private:
        std::weak_ptr<const RecordingLaunchServices> services_;
    };
    std::unique_ptr<StatusItemHost> makeStatusItemHost() override {
        note("status item");
        return std::make_unique<NotedItem>(weak_from_this());
    }

private:
    mutable std::mutex mutex;
    mutable QStringList calls_;
    QStringList alertMessages_;
};

class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktop = ServiceRegistry::instance().get<SimDesktop>();
        clock = static_cast<ManualClock*>(&Clock::shared());
        test::installSignedOutCoordinator();
    }
    // Launches and lets the launch task route; the hotkeys are not started yet.
    void launch() {
        delegate = std::make_unique<AppDelegate>(services);
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(waitUntil([&] { return services->calls().contains("microphone"); }));
        drainMain();
    }
    SidebarPage page() const { return delegate->mainWindowController()->currentPage(); }
    bool mainWindowShown() const {
        return delegate->mainWindowController() && delegate->mainWindowController()->window()->isVisible();
    }

    LogCapture log;
    SimDesktop* desktop = nullptr;
    ManualClock* clock = nullptr;
    std::shared_ptr<RecordingLaunchServices> services = std::make_shared<RecordingLaunchServices>();
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(AppDelegateTest, TheLaunchRunsInItsOrderAndTheHotkeysStartOneSecondAfterRouting) {
    services->bridgeFails = true; // does not stop the launch
    launch();
    QStringList calls = services->calls();
    calls.removeAll("microphone"); // on a utility queue, in no fixed place
    // The migration runs beside the session check (its task starts on the next turn).
    EXPECT_EQ(calls, (QStringList{"crash reporting", "stall monitor", "namespaces", "dictionary and updater",
                                  "status item", "connected", "bridge server", "session check 3", "migration"}));
    EXPECT_TRUE(mainWindowShown());
    clock->advance(std::chrono::milliseconds(999));
    EXPECT_FALSE(services->calls().contains("hotkeys"));
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(services->calls().count("hotkeys"), 1);

    QJsonObject launched;
    for (const QJsonObject& r : log.records())
        if (r.value("event").toString() == "app_launched") launched = r;
    EXPECT_EQ(launched.value("is_first_launch").toBool(), true);
    EXPECT_FALSE(launched.value("app_version").toString().isEmpty());
    EXPECT_FALSE(launched.value("os_version").toString().isEmpty());
    EXPECT_TRUE(UserDefaults::standard().boolForKey(AppDelegate::showInDockKey)); // registered
}

TEST_F(AppDelegateTest, RoutingFollowsOnboardingAndTheSession) {
    struct Case {
        std::optional<bool> completed;
        bool signedIn;
        std::optional<SidebarPage> page;
        bool onboarding;
        bool pending;
    };
    const Case cases[] = {
        {std::nullopt, true, std::nullopt, true, false},
        {false, false, SidebarPage::account, false, true},
        {true, true, SidebarPage::dashboard, false, false},
        {true, false, SidebarPage::account, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.signedIn) + 2 * int(c.completed.value_or(false)));
        if (c.completed)
            UserDefaults::standard().setBool(AppDelegate::onboardingCompletedKey, *c.completed);
        else
            UserDefaults::standard().removeObject(AppDelegate::onboardingCompletedKey);
        services->authenticated = c.signedIn;
        launch();
        EXPECT_EQ(delegate->onboardingWindow() != nullptr, c.onboarding);
        if (c.page) {
            ASSERT_TRUE(delegate->mainWindowController());
            EXPECT_EQ(page(), *c.page);
        }
        EXPECT_EQ(delegate->pendingOnboardingAfterSignIn(), c.pending);
        delegate.reset();
    }
}

TEST_F(AppDelegateTest, AnOnboardingWithEveryPageDoneCompletesAsItOpens) {
    desktop->setTrusted(true);
    desktop->setTapCreationAllowed(true);
    desktop->setScreenRecordingAllowed(true);
    desktop->setMicrophoneAuthorization(AuthorizationStatus::authorized);
    desktop->setDefaultInputDevice(QStringLiteral("Built-in Microphone"));
    UserDefaults::standard().setBool(QStringLiteral("settings.memoryLink.hasSeenIntro"), true);
    services->authenticated = true;
    launch();
    EXPECT_FALSE(delegate->onboardingWindow());
    EXPECT_TRUE(UserDefaults::standard().boolForKey(AppDelegate::onboardingCompletedKey));
    ASSERT_TRUE(delegate->mainWindowController());
    EXPECT_EQ(page(), SidebarPage::gettingStarted);
    EXPECT_EQ(delegate->gettingStartedGuideWindowController()->shownStep(), GettingStartedGuideStep::hotkeys);
}

TEST_F(AppDelegateTest, TheProductDefaultsMigrationOverridesAnEarlierFalseOnce) {
    UserDefaults& d = UserDefaults::standard();
    d.setBool(AppDelegate::memoryLinkKey, false);
    AppDelegate::applyProductDefaultsMigration(d);
    EXPECT_TRUE(d.boolForKey(AppDelegate::memoryLinkKey));
    EXPECT_TRUE(d.boolForKey(AppDelegate::realtimeSelectionUploadKey));
    d.setBool(AppDelegate::memoryLinkKey, false);
    AppDelegate::applyProductDefaultsMigration(d);
    EXPECT_FALSE(d.boolForKey(AppDelegate::memoryLinkKey));
}

TEST_F(AppDelegateTest, ASignedOutFirstLaunchShowsOnboardingAfterTheNextSignInOnly) {
    launch();
    ASSERT_TRUE(delegate->pendingOnboardingAfterSignIn());
    NotificationCenter::defaultCenter().post("com.ostrel.didSignIn");
    drainMain();
    EXPECT_TRUE(delegate->onboardingWindow());
    QPointer<QWidget> first = delegate->onboardingWindow();
    NotificationCenter::defaultCenter().post("com.ostrel.didSignIn");
    drainMain();
    EXPECT_EQ(delegate->onboardingWindow(), first.data());
    delegate->finishOnboarding();
    EXPECT_FALSE(delegate->onboardingWindow());
    EXPECT_EQ(page(), SidebarPage::gettingStarted);
    EXPECT_EQ(delegate->gettingStartedGuideWindowController()->shownStep(), GettingStartedGuideStep::hotkeys);
}

TEST_F(AppDelegateTest, OnlyTheFirstOstrelURLOfADeliveryIsHandledByItsHost) {
    UserDefaults::standard().setBool(AppDelegate::onboardingCompletedKey, true);
    launch();
    delegate->mainWindowController()->window()->hide();
    struct Case {
        QString url;
        std::optional<SidebarPage> page;
        bool callback;
    };
    const Case cases[] = {
        {"ostrel://auth/callback?code=abc", SidebarPage::account, true},
        {"ostrel://settings", SidebarPage::settings, false},
        {"ostrel://settings/shortcuts", SidebarPage::settings, false},
        {"ostrel://auth/callback/?code=abc", std::nullopt, false},
        {"ostrel://billing", std::nullopt, false},
        {"https://auth/callback?code=abc", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        delegate->openMainWindow(SidebarPage::history);
        delegate->applicationOpenURLs({QUrl(c.url), QUrl("ostrel://settings")});
        drainMain();
        EXPECT_EQ(page(), c.page.value_or(SidebarPage::history));
        EXPECT_EQ(services->calls().contains("callback " + c.url), c.callback);
    }
}

TEST_F(AppDelegateTest, GuideAndFeatureVideoNotificationsReadTheirUserInfo) {
    launch();
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.post("OstrelOpenGettingStartedGuide");
    drainMain();
    EXPECT_EQ(delegate->gettingStartedGuideWindowController()->shownStep(), GettingStartedGuideStep::hotkeys);
    const struct {
        QVariant step;
        GettingStartedGuideStep shown;
    } steps[] = {
        {QVariant::fromValue(GettingStartedGuideStep::voicePractice), GettingStartedGuideStep::voicePractice},
        {2, GettingStartedGuideStep::hotkeys},
        {QVariant::fromValue(GettingStartedGuideStep::advancedContext), GettingStartedGuideStep::advancedContext},
        {"voicePractice", GettingStartedGuideStep::hotkeys}};
    for (const auto& c : steps) {
        center.post("OstrelOpenGettingStartedGuide", nullptr, {{"step", c.step}});
        drainMain();
        EXPECT_EQ(delegate->gettingStartedGuideWindowController()->shownStep(), c.shown)
            << c.step.toString().toStdString();
    }
    center.post("OstrelOpenFeatureVideoDetail", nullptr, {{"feature", 3}});
    center.post("OstrelOpenFeatureVideoDetail", nullptr, {{"feature", "video"}});
    center.post("OstrelOpenFeatureVideoDetail", nullptr, {{"feature", "QNA"}});
    drainMain();
    EXPECT_FALSE(delegate->featureVideoDetailWindowController());
    center.post("OstrelOpenFeatureVideoDetail", nullptr, {{"feature", "promptBuilder"}});
    drainMain();
    EXPECT_EQ(delegate->featureVideoDetailWindowController()->shownFeature(), FeatureVideoType::promptBuilder);
}

TEST_F(AppDelegateTest, ADamagedDatabaseSetAsideIsToldToTheUser) {
    launch();
    const int before = services->calls().count("alert A local database was damaged");
    NotificationCenter::defaultCenter().post(SQLiteDatabase::damagedFileSetAsideNotification, nullptr,
                                             {{"store", "dictionary"}, {"path", "/x/dictionary.sqlite.corrupt-1"}});
    drainMain();
    EXPECT_EQ(services->calls().count("alert A local database was damaged"), before + 1);
}

// Signed in, with a link in place of the account's history folder: the user is told once, with
// the folder and why, however many turns are not kept.
TEST_F(AppDelegateTest, AHistoryThatIsNotKeptIsToldOnceWithItsFolderAndWhy) {
    launch();
    const Namespace user = Namespace::user(QUuid::fromString(QStringLiteral("5E7C9A10-AAAA-4BBB-8CCC-DDDDEEEE0A01")));
    const QString folder =
        AppPaths::shared().applicationSupport() + "/namespaces/" + *user.directoryName() + "/history";
    const QString elsewhere = AppPaths::shared().applicationSupport() + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).absolutePath()));
    ASSERT_TRUE(QFile::link(elsewhere, folder));
    const QString title = QStringLiteral("alert History isn’t being saved");
    const int before = services->calls().count(title);
    HistoryStore store(user);
    for (int i = 0; i < 3; ++i) {
        store.addItem(HistoryItem::make(HistoryItem::ItemType::transcript, QStringLiteral("turn"), clock->now()));
        EXPECT_FALSE(store.flushIndex());
        drainMain();
    }
    ASSERT_EQ(services->calls().count(title), before + 1);
    EXPECT_EQ(services->alertMessages().last(),
              "Ostrel can’t save your history in " + folder +
                  ": a link stands in the folder’s place. New items stay in the list until Ostrel quits, then they "
                  "are gone. Ostrel tries again with each change.");
}

// A state file behind a link that is not followed: the user is told once, on screen, with the
// file, why and what to do, however often the link comes back.
TEST_F(AppDelegateTest, ARefusedLinkInPlaceOfAStateFileIsToldOnceWithTheFileWhyAndWhatToDo) {
    QTemporaryDir dir;
    const QString open = dir.filePath("open");
    ASSERT_TRUE(QDir().mkpath(open));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    const QString theirs = open + "/defaults.json";
    {
        QFile f(theirs);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{}");
    }
    const QString configuration = AppPaths::shared().configuration();
    ASSERT_TRUE(QDir().mkpath(configuration));
    const QString place = configuration + "/linked-defaults.json";
    ASSERT_TRUE(QFile::link(theirs, place));
    const UserDefaults early(place, [](const QString&) {}); // read before anyone listens, as at start
    launch();
    const QString title = QStringLiteral("alert A settings file was not used");
    ASSERT_EQ(services->calls().count(title), 1);
    const QStringList aside =
        QDir(configuration).entryList({"linked-defaults.json.link-*"}, QDir::AllEntries | QDir::System);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(services->alertMessages().last(),
              place + " is a link to " + theirs +
                  ", which lies in a folder other users can change, so Ostrel did not follow it: nothing it leads "
                  "to was read or changed. The link was renamed " +
                  aside.first() +
                  ", and Ostrel starts this file anew in its place. To keep your own file, replace the link with the "
                  "file itself, or let it lead to a file you own in a folder only you can change.");

    // One refused while the program runs is told as well; the same place again is not.
    const QString secrets = configuration + "/linked-secrets.json";
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(QFile::link(dir.filePath("nothing"), secrets));
        EXPECT_EQ(FileSecretStore(secrets).readNow("token"), std::nullopt);
        drainMain();
    }
    ASSERT_EQ(services->calls().count(title), 2);
    EXPECT_TRUE(services->alertMessages().last().startsWith(secrets + " is a link to " + dir.filePath("nothing") +
                                                            ", which does not exist,"))
        << services->alertMessages().last().toStdString();
}

TEST_F(AppDelegateTest, OpeningAWindowMakesTheApplicationRegularAndReopenOpensTheDashboard) {
    UserDefaults::standard().setBool(AppDelegate::showInDockKey, false);
    UserDefaults::standard().setBool(AppDelegate::onboardingCompletedKey, true);
    desktop->clearEffects();
    services->authenticated = true;
    delegate = std::make_unique<AppDelegate>(services);
    delegate->applicationDidFinishLaunching();
    EXPECT_EQ(desktop->effects().first(), QString("activation policy %1").arg(int(ActivationPolicy::accessory)));
    ASSERT_TRUE(waitUntil([&] { return mainWindowShown(); }));
    EXPECT_TRUE(desktop->effects().contains(QString("activation policy %1").arg(int(ActivationPolicy::regular))));
    delegate->mainWindowController()->window()->hide();
    delegate->openMainWindow(SidebarPage::history);
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(true));
    EXPECT_EQ(page(), SidebarPage::history);
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(false));
    EXPECT_EQ(page(), SidebarPage::dashboard);
    EXPECT_FALSE(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
}

TEST_F(AppDelegateTest, TheInstallLocationWarningIsForRemovableDisksAndImagesInLinuxWords) {
    const struct {
        const char* path;
        bool transient;
    } cases[] = {
        {"/media/ada/USB/Ostrel/bin", true},   {"/run/media/ada/USB/Ostrel/bin", true},
        {"/Volumes/Ostrel/bin", true},         {"/home/ada/.local/opt/Ostrel/bin", false},
        {"/home/ada/media/Ostrel/bin", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppDelegate::runsFromTransientLocation(QString::fromUtf8(c.path)), c.transient) << c.path;
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("zh-Hans")}) {
        const QString text = Loc::shared().t(QStringLiteral("updates.installLocationTitle"), language) +
                             Loc::shared().t(QStringLiteral("updates.installLocationMessage"), language);
        EXPECT_FALSE(text.contains(QStringLiteral(".app")) || text.contains(QStringLiteral("Applications")) ||
                     text.contains(QStringLiteral("应用程序")))
            << text.toStdString();
    }
}

TEST_F(AppDelegateTest, ASecondStartBringsTheMainWindowForward) {
    delegate = std::make_unique<AppDelegate>(services);
    delegate->applicationStartedAgain(); // no window yet: it opens on the dashboard
    ASSERT_TRUE(mainWindowShown());
    EXPECT_EQ(page(), SidebarPage::dashboard);
    delegate->openMainWindow(SidebarPage::history);
    QWidget* window = delegate->mainWindowController()->window();
    window->showMinimized();
    delegate->applicationStartedAgain(); // showing: forward again, on its page
    EXPECT_FALSE(window->isMinimized());
    EXPECT_EQ(page(), SidebarPage::history);
    window->hide();
    delegate->applicationStartedAgain();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(delegate->mainWindowController()->window(), window); // never a second window
}

TEST_F(AppDelegateTest, TearDownRunsInItsOrder) {
    launch();
    const qsizetype before = services->calls().size();
    delegate->tearDownServices();
    // The tray item goes with the windows, before anything the end waits for.
    EXPECT_EQ(services->calls().mid(before), (QStringList{"status item gone", "agent bridges", "window monitor 1.5",
                                                          "disconnected", "bridge server stop", "hotkeys off"}));
}

// Settings are written on a thread of their own; the end writes the last changes itself, off the
// GUI thread.
TEST_F(AppDelegateTest, TheEndWritesTheSettingsStillOnTheirWay) {
    launch();
    UserDefaults& defaults = UserDefaults::standard();
    ASSERT_TRUE(defaults.synchronize());
    // The store's own thread is held back: only the tear-down can write the change.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    const auto gate = std::make_shared<Gate>();
    defaults.setBackgroundWriteHook([gate] {
        std::unique_lock lock(gate->mutex);
        gate->opened.wait(lock, [&] { return gate->open; });
    });
    const auto letGo = qScopeGuard([&] {
        defaults.setBackgroundWriteHook({});
        std::lock_guard lock(gate->mutex);
        gate->open = true;
        gate->opened.notify_all();
    });
    defaults.setString(QStringLiteral("quit.lastChange"), QStringLiteral("written"));
    delegate->tearDownServices();
    OstrelMacApp::finishWrites();
    QFile file(defaults.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("quit.lastChange")),
              QJsonObject({{QStringLiteral("string"), QStringLiteral("written")}}));
}

} // namespace ostrel::test
