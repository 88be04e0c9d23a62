#include "app/AppDelegate.h"

#include "account/SupabaseManager.h"
#include "app/StatusBarController.h"
#include "foundation/AppLogger.h"
#include "foundation/Loc.h"
#include "foundation/SupabaseConfig.h"
#include "foundation/UpdateManager.h"
#include "history/HistoryStore.h"
#include "history/SQLiteDatabase.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "runtime/Bundle.h"
#include "runtime/Environment.h"
#include "runtime/Executor.h"
#include "runtime/FailureLog.h"
#include "runtime/GlobalQueues.h"
#include "runtime/MainActor.h"
#include "runtime/StateFileLink.h"
#include "runtime/Task.h"
#include "runtime/UserDefaults.h"
#include "ui/pages/HistoryNotKeptBanner.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSysInfo>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

const QString didSignIn = SupabaseManager::didSignInNotification;
const QString didSignOut = SupabaseManager::didSignOutNotification;
const QString openGuide = u"OstrelOpenGettingStartedGuide"_s;
const QString openFeatureVideo = u"OstrelOpenFeatureVideoDetail"_s;
const QString openPermissionOnboarding = u"OstrelOpenPermissionOnboarding"_s;

bool automatedRun() { return Environment::shared().value(u"OSTREL_CI"_s) == u"1"_s; }

} // namespace

AppDelegate::AppDelegate(std::shared_ptr<LaunchServices> services, UserDefaults* defaults)
    : services_(std::move(services)), defaults_(defaults) {}

AppDelegate::~AppDelegate() {
    for (const auto& token : std::as_const(observers_)) NotificationCenter::defaultCenter().removeObserver(token);
    delete onboardingWindow_;
}

UserDefaults& AppDelegate::defaults() const { return defaults_ ? *defaults_ : UserDefaults::standard(); }

void AppDelegate::applyProductDefaultsMigration(UserDefaults& defaults) {
    // Once per installation, also over a user's earlier false.
    if (defaults.object(productDefaultsMarkerKey)) return;
    defaults.setBool(memoryLinkKey, true);
    defaults.setBool(realtimeSelectionUploadKey, true);
    defaults.setBool(productDefaultsMarkerKey, true);
}

void AppDelegate::applicationDidFinishLaunching() {
    assertMainThread();
    UserDefaults& d = defaults();
    UpdateManager::seedBetaChannelDefault(UpdateManager::isBetaBuild(), d);
    d.registerDefaults({{showInDockKey, true}, {memoryLinkKey, true}, {realtimeSelectionUploadKey, true}});
    applyProductDefaultsMigration(d);
    services_->startCrashReporting();

    const Bundle& bundle = Bundle::main();
    const auto text = [&](const QString& key) {
        const auto value = bundle.infoValue(key);
        return value && value->typeId() == QMetaType::QString ? value->toString() : u"unknown"_s;
    };
    AppLogger::shared().log(AppLogger::Level::info, AppLogger::Event::appLaunched,
                            {{u"app_version"_s, text(u"CFBundleShortVersionString"_s)},
                             {u"build_number"_s, text(u"CFBundleVersion"_s)},
                             {u"is_first_launch"_s, !d.object(onboardingCompletedKey).has_value()},
                             {u"os_version"_s, QSysInfo::prettyProductName()}});
    services_->startStallMonitor();
    services_->observeNamespaces();
    services_->makeDictionaryAndUpdater();
    scheduleLaunchAlerts();
    Platform::shared().workspace().setActivationPolicy(d.boolForKey(showInDockKey) ? ActivationPolicy::regular
                                                                                   : ActivationPolicy::accessory);
    statusBarController_ = std::make_unique<StatusBarController>(this, services_->makeStatusItemHost());
    services_->setBackendConnected(true);
    try {
        services_->startBridgeServer();
    } catch (...) {
        logFailure("bridge server start"); // a server that cannot listen does not stop the launch
    }
    QPointer<AppDelegate> self(this);
    spawn([self]() -> QCoro::Task<void> {
        if (!self) co_return;
        auto route = self->restoreSessionAndRoute();
        co_await std::move(route);
    });
    GlobalQueues::utility().async(services_->microphoneWarmUp());
    observeNotifications();
}

void AppDelegate::scheduleLaunchAlerts() {
    if (automatedRun()) return;
    if (auto main = Executor::main())
        main->post([self = QPointer<AppDelegate>(this)] {
            if (self) self->presentLaunchAlerts();
        });
}

bool AppDelegate::runsFromTransientLocation(const QString& bundlePath) {
    for (const QString& mounts : {u"/media/"_s, u"/run/media/"_s, u"/Volumes/"_s})
        if (bundlePath.startsWith(mounts)) return true;
    return bundlePath.contains(u"AppTranslocation"_s);
}

void AppDelegate::presentLaunchAlerts() {
    UserDefaults& d = defaults();
    if (runsFromTransientLocation(Bundle::main().bundlePath()) &&
        !d.boolForKey(u"updates.installLocationWarningShown"_s)) {
        // Written before the alert, so a quit while it is open does not show it again.
        d.setBool(u"updates.installLocationWarningShown"_s, true);
        services_->runAlert(Loc::shared().t(u"updates.installLocationTitle"_s),
                            Loc::shared().t(u"updates.installLocationMessage"_s), {Loc::shared().t(u"support.ok"_s)});
    }
    if (!SupabaseConfig::isBetaChannel(Bundle::main())) return;
    const QString channelKey = u"updates.betaChannelEnabled"_s;
    if (!d.object(channelKey) || d.boolForKey(channelKey) || d.boolForKey(u"updates.betaRejoinPromptShown"_s)) return;
    d.setBool(u"updates.betaRejoinPromptShown"_s, true);
    services_->runAlert(Loc::shared().t(u"updates.rejoinTitle"_s), Loc::shared().t(u"updates.rejoinMessage"_s),
                        {Loc::shared().t(u"updates.rejoinAction"_s), Loc::shared().t(u"updates.notNow"_s)},
                        [self = QPointer<AppDelegate>(this), channelKey](int answer) {
                            if (self && answer == 0) self->defaults().setBool(channelKey, true);
                        });
}

QCoro::Task<void> AppDelegate::restoreSessionAndRoute() {
    QPointer<AppDelegate> self(this);
    std::shared_ptr<LaunchServices> services = services_;
    // The legacy scan runs beside the session check and is awaited before routing.
    auto migration = spawn([services]() -> QCoro::Task<void> {
        auto task = services->migrateStorage();
        co_await std::move(task);
    });
    auto check = services->awaitInitialSessionCheck(std::chrono::seconds(3));
    co_await std::move(check);
    auto migrated = migration.value();
    co_await std::move(migrated);
    if (!self) co_return;
    const bool completed = self->defaults().boolForKey(onboardingCompletedKey);
    const bool signedIn = services->isAuthenticated();
    if (!completed && signedIn) {
        self->showOnboardingWindow();
    } else if (!completed) {
        self->openMainWindow(SidebarPage::account);
        self->pendingOnboardingAfterSignIn_ = true;
    } else {
        self->openMainWindow(signedIn ? SidebarPage::dashboard : SidebarPage::account);
    }
    // The hotkeys come alive one second after routing, never before a window was shown.
    Clock::shared().after(std::chrono::seconds(1), self, [self] {
        if (self) self->services_->startHotkeys();
    });
}

void AppDelegate::activate() {
    Workspace& workspace = Platform::shared().workspace();
    workspace.setActivationPolicy(ActivationPolicy::regular);
    workspace.activate(QCoreApplication::applicationPid());
}

void AppDelegate::openMainWindow(SidebarPage page) {
    if (!mainWindowController_) {
        mainWindowController_ = std::make_unique<MainWindowController>();
        if (menuInstaller_) menuInstaller_(mainWindowController_->menuBar());
    }
    mainWindowController_->show(page);
    activate();
}

void AppDelegate::showOnboardingWindow() {
    QPointer<AppDelegate> self(this);
    // A previous one is let go without closing it.
    if (onboardingWindow_) onboardingWindow_->deleteLater();
    onboardingWindow_ = makeOnboardingWindow([self] {
        if (self) self->finishOnboarding();
    });
    activate();
    QPointer<QWidget> window = onboardingWindow_;
    window->show();
    // Showing may complete it at once (every page done), which closes and drops the window.
    if (!window || window != onboardingWindow_) return;
    window->raise();
    window->activateWindow();
}

void AppDelegate::finishOnboarding() {
    if (onboardingWindow_) {
        onboardingWindow_->close();
        onboardingWindow_->deleteLater();
    }
    onboardingWindow_ = nullptr;
    openMainWindow(SidebarPage::gettingStarted);
    showGettingStartedGuide(GettingStartedGuideStep::hotkeys);
}

void AppDelegate::showGettingStartedGuide(GettingStartedGuideStep step) {
    if (!guide_) guide_ = std::make_unique<GettingStartedGuideWindowController>();
    guide_->show(step);
    activate();
}

void AppDelegate::applicationOpenURLs(const QList<QUrl>& urls) {
    if (!urls.isEmpty()) handleIncomingURL(urls.first());
}

void AppDelegate::handleIncomingURL(const QUrl& url) {
    if (url.scheme() != u"ostrel"_s) return;
    if (url.host() == u"auth"_s && url.path() == u"/callback"_s) {
        activate();
        openMainWindow(SidebarPage::account);
        // The sign-in manager reads the callback's own text; the result is its to report.
        QPointer<AppDelegate> self(this);
        const QString text = url.toString(QUrl::FullyEncoded);
        spawn([self, text]() -> QCoro::Task<void> {
            if (self) self->services_->handleAuthCallback(text);
            co_return;
        });
    } else if (url.host() == u"settings"_s) {
        activate();
        openMainWindow(SidebarPage::settings);
    }
}

void AppDelegate::applicationDidBecomeActive() {
    GlobalQueues::background().async([services = services_] { services->tickProfileDigest(); });
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    if (!hasVisibleWindows) openMainWindow(SidebarPage::dashboard);
    return true;
}

void AppDelegate::applicationStartedAgain() {
    const QWidget* main = mainWindowController_ ? mainWindowController_->window() : nullptr;
    if (main && main->isVisible())
        openMainWindow(mainWindowController_->currentPage());
    else
        applicationShouldHandleReopen(false);
}

void AppDelegate::observeNotifications() {
    NotificationCenter& center = NotificationCenter::defaultCenter();
    const auto onMain = NotificationCenter::DeliverOn::main;
    observers_ << center.addObserver(
        didSignIn, this,
        [this](const Notification&) {
            if (!pendingOnboardingAfterSignIn_) return;
            pendingOnboardingAfterSignIn_ = false;
            showOnboardingWindow();
        },
        onMain);
    observers_ << center.addObserver(
        didSignOut, this, [this](const Notification&) { services_->disconnectGaze(); }, onMain);
    observers_ << center.addObserver(
        openGuide, this,
        [this](const Notification& n) {
            const QVariant step = n.userInfo.value(u"step"_s);
            // Only the step value itself counts: a name or a number opens the first step.
            const bool typed = step.metaType() == QMetaType::fromType<GettingStartedGuideStep>();
            showGettingStartedGuide(typed ? step.value<GettingStartedGuideStep>() : GettingStartedGuideStep::hotkeys);
        },
        onMain);
    observers_ << center.addObserver(
        openFeatureVideo, this,
        [this](const Notification& n) {
            const QVariant feature = n.userInfo.value(u"feature"_s);
            if (feature.typeId() != QMetaType::QString) return;
            const auto parsed = fromString<FeatureVideoType>(feature.toString());
            if (!parsed) return;
            if (!featureVideo_) featureVideo_ = std::make_unique<FeatureVideoDetailWindowController>();
            featureVideo_->show(*parsed);
        },
        onMain);
    observers_ << center.addObserver(
        openPermissionOnboarding, this, [this](const Notification&) { showOnboardingWindow(); }, onMain);
    observers_ << center.addObserver(
        SQLiteDatabase::damagedFileSetAsideNotification, this,
        [this](const Notification& n) { announceDamagedDatabase(n.userInfo); }, onMain);
    observers_ << center.addObserver(
        HistoryStore::notKeptNotification, this, [this](const Notification& n) { announceHistoryNotKept(n.userInfo); },
        onMain);
    observers_ << center.addObserver(
        StateFileLink::refusedNotification, this, [this](const Notification&) { scheduleRefusedStateLinksAlert(); },
        onMain);
    // The settings are read before anyone listens: what they refused is told now.
    scheduleRefusedStateLinksAlert();
}

void AppDelegate::scheduleRefusedStateLinksAlert() {
    // Posted, since the refusal is told from inside the store that made it.
    if (auto main = Executor::main())
        main->post([self = QPointer<AppDelegate>(this)] {
            if (self) self->announceRefusedStateLinks();
        });
}

namespace {

QString refusedLinkReason(StateFileLink::Refusal refusal, const Loc& loc) {
    using Refusal = StateFileLink::Refusal;
    switch (refusal) {
    case Refusal::otherOwner:
        return loc.t(u"error.stateLinkReasonOtherOwner"_s);
    case Refusal::openFolder:
        return loc.t(u"error.stateLinkReasonOpenFolder"_s);
    case Refusal::ownFolders:
        return loc.t(u"error.stateLinkReasonOwnFolders"_s);
    case Refusal::notRegular:
        return loc.t(u"error.stateLinkReasonNotRegular"_s);
    case Refusal::missing:
        return loc.t(u"error.stateLinkReasonMissing"_s);
    case Refusal::loop:
        return loc.t(u"error.stateLinkReasonLoop"_s);
    case Refusal::changed:
        break;
    }
    return loc.t(u"error.stateLinkReasonChanged"_s);
}

} // namespace

void AppDelegate::announceRefusedStateLinks() {
    if (automatedRun()) return;
    const QList<StateFileLink::Refused> refused = StateFileLink::takeUntold();
    if (refused.isEmpty()) return;
    const Loc& loc = Loc::shared();
    QStringList parts;
    for (const StateFileLink::Refused& r : refused)
        parts << Loc::fill(loc.t(u"error.stateLinkRefused"_s),
                           {r.path, r.target, refusedLinkReason(r.refusal, loc), QFileInfo(r.setAsidePath).fileName()});
    services_->runAlert(loc.t(u"error.stateLinkRefusedTitle"_s), parts.join(u"\n\n"_s), {loc.t(u"support.ok"_s)});
}

void AppDelegate::announceDamagedDatabase(const QVariantMap& userInfo) {
    // The store posts once per file; an automated run has nobody to tell.
    if (automatedRun()) return;
    const QString store = userInfo.value(u"store"_s).toString();
    const QString key =
        store == u"dictionary"_s ? u"error.localDatabaseResetDictionary"_s : u"error.localDatabaseResetMemory"_s;
    QString message = Loc::shared().t(key);
    message.replace(u"%@"_s, userInfo.value(u"path"_s).toString());
    services_->runAlert(Loc::shared().t(u"error.localDatabaseResetTitle"_s), message,
                        {Loc::shared().t(u"support.ok"_s)});
}

void AppDelegate::announceHistoryNotKept(const QVariantMap& userInfo) {
    if (automatedRun()) return;
    const QVariant failure = userInfo.value(u"failure"_s);
    if (failure.metaType() != QMetaType::fromType<HistoryKeepFailure>()) return;
    const Loc& loc = Loc::shared();
    services_->runAlert(loc.t(u"history.notKeptTitle"_s),
                        historyNotKeptText(u"history.notKeptAlert"_s, failure.value<HistoryKeepFailure>(), loc),
                        {loc.t(u"support.ok"_s)});
}

void AppDelegate::tearDownServices() {
    // Gone with the windows, before the end's waits; a quit a window refused keeps it.
    if (statusBarController_) statusBarController_->takeAway();
    services_->shutDownAgentBridges();
    services_->stopWindowChangeMonitor(std::chrono::milliseconds(1500));
    services_->setBackendConnected(false);
    services_->stopBridgeServer();
    services_->unregisterHotkeys();
}

} // namespace ostrel
