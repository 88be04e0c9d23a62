#pragma once
// The application delegate: the launch sequence in its fixed order, routing the user to a window,
// the application's windows, its life-cycle events, incoming ostrel:// URLs, the notifications
// of the sign-in manager and the getting-started pages, and the ordered tear-down. The services
// it drives are reached through LaunchServices, so a test can record the order.

#include "app/AppWindows.h"
#include "runtime/Clock.h"
#include "runtime/NotificationCenter.h"
#include "ui/mainwindow/SidebarPage.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class QMenuBar;

namespace ostrel {

class StatusBarController;
class StatusItemHost;
class UserDefaults;

// The shared services the launch and the tear-down call, one operation per step.
class LaunchServices {
public:
    virtual ~LaunchServices() = default;
    virtual void startCrashReporting() = 0;
    virtual void startStallMonitor() = 0;
    // Obtains the namespace coordinator and subscribes what follows it.
    virtual void observeNamespaces() = 0;
    virtual void makeDictionaryAndUpdater() = 0;
    virtual void setBackendConnected(bool connected) = 0;
    // May throw; the launch goes on.
    virtual void startBridgeServer() = 0;
    virtual void stopBridgeServer() = 0;
    virtual QCoro::Task<void> migrateStorage() = 0;
    virtual QCoro::Task<void> awaitInitialSessionCheck(Clock::Duration timeout) = 0;
    virtual bool isAuthenticated() const = 0;
    virtual void startHotkeys() = 0;
    virtual void unregisterHotkeys() = 0;
    // The microphone opened for 0.1 s so the first recording starts fast: made on the GUI
    // thread, run on a utility queue. (The speech detector is made at a turn's press: idle, its
    // model's memory is not held.)
    virtual std::function<void()> microphoneWarmUp() = 0;
    virtual void handleAuthCallback(const QString& url) = 0;
    virtual void shutDownAgentBridges() = 0;
    virtual void stopWindowChangeMonitor(Clock::Duration timeout) = 0;
    virtual void tickProfileDigest() = 0;
    virtual void disconnectGaze() = 0;
    // Raises an alert and returns at once; `answered` gets the index of the button pressed (0 the
    // first) once the user has.
    virtual void runAlert(const QString& title, const QString& message, const QStringList& buttons,
                          std::function<void(int)> answered = {}) = 0;
    // The status bar item's host (the system tray in the program).
    virtual std::unique_ptr<StatusItemHost> makeStatusItemHost() = 0;
};

class AppDelegate : public QObject, public MainWindowOpening {
    Q_OBJECT
public:
    static inline const QString showInDockKey = QStringLiteral("setting.showInDock");
    // Whether the program runs from where updates may not reach it: a removable disk or a
    // mounted image (/media, /run/media, /Volumes) or a translocated copy.
    static bool runsFromTransientLocation(const QString& bundlePath);
    static inline const QString memoryLinkKey = QStringLiteral("settings.memoryLink.enabled");
    static inline const QString realtimeSelectionUploadKey =
        QStringLiteral("dictaline.materialEvents.selectedTextRealtimeUploadEnabled");
    static inline const QString productDefaultsMarkerKey = QStringLiteral("settings.productDefaults.memoryMaterial.v1");
    static inline const QString onboardingCompletedKey = QStringLiteral("onboarding.completed");

    explicit AppDelegate(std::shared_ptr<LaunchServices> services, UserDefaults* defaults = nullptr);
    ~AppDelegate() override;

    // ---- Launch ----
    // Runs the launch in its order and returns before its asynchronous parts ran.
    void applicationDidFinishLaunching();
    static void applyProductDefaultsMigration(UserDefaults& defaults);
    void presentLaunchAlerts();
    QCoro::Task<void> restoreSessionAndRoute();

    // ---- Windows ----
    void openMainWindow(SidebarPage page) override;
    void showOnboardingWindow();
    void finishOnboarding();
    void showGettingStartedGuide(GettingStartedGuideStep step);

    // ---- Events ----
    // The first URL is handled; later ones of the same delivery are ignored.
    void applicationOpenURLs(const QList<QUrl>& urls);
    void handleIncomingURL(const QUrl& url);
    void applicationDidBecomeActive();
    // True when a reopen should open the dashboard (no window visible).
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // The user started the program again: the main window comes forward (on the dashboard when
    // it was not showing), never a second program.
    void applicationStartedAgain();
    static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
    void tearDownServices();

    MainWindowController* mainWindowController() const { return mainWindowController_.get(); }
    QWidget* onboardingWindow() const { return onboardingWindow_; }
    GettingStartedGuideWindowController* gettingStartedGuideWindowController() const { return guide_.get(); }
    FeatureVideoDetailWindowController* featureVideoDetailWindowController() const { return featureVideo_.get(); }
    StatusBarController* statusBarController() const { return statusBarController_.get(); }
    bool pendingOnboardingAfterSignIn() const { return pendingOnboardingAfterSignIn_; }
    // Called with the main window's menu bar when the window is made.
    void setMainWindowMenuInstaller(std::function<void(QMenuBar&)> installer) { menuInstaller_ = std::move(installer); }

private:
    UserDefaults& defaults() const;
    void scheduleLaunchAlerts();
    void observeNotifications();
    // Tells the user that a damaged local database was set aside and a fresh one started.
    void announceDamagedDatabase(const QVariantMap& userInfo);
    // A history that stopped being kept on disk: where and why, once each time (the store tells).
    void announceHistoryNotKept(const QVariantMap& userInfo);
    // State files whose links were refused and set aside: each once, in one alert, after the
    // call that set them aside has returned.
    void scheduleRefusedStateLinksAlert();
    void announceRefusedStateLinks();
    // This application becomes a regular one and comes forward.
    void activate();

    std::shared_ptr<LaunchServices> services_;
    UserDefaults* defaults_;
    std::unique_ptr<StatusBarController> statusBarController_;
    std::unique_ptr<MainWindowController> mainWindowController_;
    QPointer<QWidget> onboardingWindow_;
    std::unique_ptr<GettingStartedGuideWindowController> guide_;
    std::unique_ptr<FeatureVideoDetailWindowController> featureVideo_;
    bool pendingOnboardingAfterSignIn_ = false;
    QList<NotificationToken> observers_;
    std::function<void(QMenuBar&)> menuInstaller_;
};

} // namespace ostrel
