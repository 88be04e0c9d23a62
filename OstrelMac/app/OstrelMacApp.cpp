#include "app/OstrelMacApp.h"

#include "account/NamespaceCoordinator.h"
#include "account/StateFileWriter.h"
#include "app/AppDelegate.h"
#include "app/ApplicationAssembly.h"
#include "app/LiveLaunchServices.h"
#include "app/QuitCommand.h"
#include "app/SingleInstance.h"
#include "app/StatusBarController.h"
#include "foundation/AppLogRouting.h"
#include "foundation/Loc.h"
#include "history/HistoryStore.h"
#include "history/MemoryWriteQueue.h"
#include "history/ProfileDigestCoordinator.h"
#include "platform/Devices.h"
#include "platform/FileServices.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "runtime/AppPaths.h"
#include "runtime/Environment.h"
#include "runtime/GlobalQueues.h"
#include "runtime/MainActor.h"
#include "runtime/NotificationCenter.h"
#include "runtime/ProgramEnd.h"
#include "runtime/QuitRequest.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSocketNotifier>
#include <QtDebug>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    char byte = 1;
    // Only async-signal-safe work here; the loop side quits.
    [[maybe_unused]] auto n = ::write(signalPipe[1], &byte, 1);
}

} // namespace

void OstrelMacApp::catchQuitSignals() {
    if (signalPipe[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

void OstrelMacApp::quitOnCaughtSignals(QCoreApplication& app) {
    if (signalPipe[0] < 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte;
        [[maybe_unused]] auto n = ::read(signalPipe[0], &byte, 1);
        QuitRequest::request();
    });
}

void OstrelMacApp::postNavigateToPage(SidebarPage page) { ostrel::postNavigateToPage(page); }

void OstrelMacApp::installCommands(QMenuBar& menuBar, AppDelegate& delegate) {
    const Loc& loc = Loc::shared();
    QPointer<AppDelegate> target(&delegate);
    QMenu* app = menuBar.addMenu(u"Ostrel"_s);
    app->addAction(loc.t(u"appMenu.about"_s), [target] {
        if (target) target->openMainWindow(SidebarPage::about);
    });
    app->addAction(loc.t(u"appMenu.settings"_s), QKeySequence(u"Ctrl+,"_s), [target] {
        if (target) target->openMainWindow(SidebarPage::settings);
    });
    // Without a tray host this is the only way to end the program short of a signal.
    app->addSeparator();
    app->addAction(&QuitCommand::action());
    QMenu* pages = menuBar.addMenu(loc.t(u"sidebar.home"_s));
    const std::pair<const char16_t*, SidebarPage> commands[] = {
        {u"appMenu.home", SidebarPage::dashboard},     {u"appMenu.history", SidebarPage::history},
        {u"appMenu.settings2", SidebarPage::settings}, {u"appMenu.account", SidebarPage::account},
        {u"appMenu.about2", SidebarPage::about},
    };
    int number = 1;
    for (const auto& [key, page] : commands)
        pages->addAction(loc.t(QString::fromUtf16(key)), QKeySequence(u"Ctrl+%1"_s.arg(number++)),
                         [page = page] { postNavigateToPage(page); });
}

void OstrelMacApp::finishWrites() {
    // Twice: the events served during the first (a turn's delivery ending, say) may ask for more.
    for (const bool last : {false, true}) {
        // Marked now, on the GUI thread: what each queue was handed so far.
        std::function<void()> histories = HistoryStore::allStoresWritten();
        std::function<void()> stateFiles = StateFileQueue::allFlushed();
        UserDefaults* settings = &UserDefaults::standard();
        // Far past what a busy disk takes; past it the rest is waited for without the loop.
        runEventsWhile(
            [histories, stateFiles, settings, last] {
                histories();
                // Once: a write after it would open the file again.
                if (last) MemoryWriteQueue::closeAll();
                stateFiles();
                settings->synchronize();
                // Background work ending its turn, which may hand the queues more, while what it
                // posts to the GUI thread still runs.
                GlobalQueues::waitForIdle(ServiceRegistry::backgroundWorkLimit);
            },
            std::chrono::seconds(30), Clock::shared());
    }
    // What the events of the second asked for: nothing, as a rule.
    HistoryStore::flushAllStores();
    StateFileQueue::flushAll();
}

int OstrelMacApp::run(int argc, char** argv) {
    catchQuitSignals();
    const int status = runApplication(argc, argv);
    // Everything of the program's own has ended and is written. What the exit would still run
    // are the libraries' static destructors, Qt Multimedia's audio server client among them: it
    // tears its connection down while the client's own loop thread still runs, which the loop
    // can abort on, and a microphone start the server still holds waits inside it. So the process
    // ends here, whenever the quit came.
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // The leak check the exit would have made.
    __lsan_do_leak_check();
#endif
    ::_exit(status);
}

int OstrelMacApp::runApplication(int argc, char** argv) {
    // Qt would abort with its own message; say what is needed instead.
    if (const std::optional<QString> problem = Platform::linuxDisplayProblem()) {
        std::fprintf(stderr, "Ostrel needs an X11 display (or Xwayland under Wayland): %s\n", qUtf8Printable(*problem));
        return 1;
    }
    // Before the application object, which makes a missing XDG_RUNTIME_DIR: a start refused for
    // where its folders lie makes nothing there.
    auto& registry = ServiceRegistry::instance();
    registry.install<Environment>(std::make_shared<Environment>());
    AppPaths::install(std::make_shared<AppPaths>(Environment::shared()));
    if (const QStringList foreign = AppPaths::shared().foreignFolders(); !foreign.isEmpty()) {
        for (const QString& problem : foreign)
            std::fprintf(stderr, "Ostrel will not use %s\n", qUtf8Printable(problem));
        registry.end();
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Ostrel"_s);
    QApplication::setQuitOnLastWindowClosed(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
    quitOnCaughtSignals(app);

    // One program per user: a later start hands its URLs over and leaves.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    SingleInstance instance;
    instance.setStartArguments(arguments);
    SingleInstance::ListenOutcome outcome = instance.listen();
    // Started by "Relaunch Ostrel": the program it replaces is quitting; take over once it went.
    if (outcome == SingleInstance::ListenOutcome::anotherInstance && arguments.contains(Workspace::relaunchArgument) &&
        SingleInstance::waitForRunningInstanceToEnd())
        outcome = instance.listen();
    // A running program that is quitting takes no start: this one runs once it has gone.
    for (int round = 0; outcome == SingleInstance::ListenOutcome::anotherInstance; ++round) {
        const SingleInstance::HandOverOutcome handed =
            round < 3 ? SingleInstance::forwardToRunningInstance(arguments) : SingleInstance::HandOverOutcome::notTaken;
        if (handed == SingleInstance::HandOverOutcome::ended) {
            outcome = instance.listen();
            continue;
        }
        if (handed == SingleInstance::HandOverOutcome::notTaken)
            std::fprintf(stderr, "Ostrel is already running, but it did not take this start's arguments\n");
        registry.end();
        return handed == SingleInstance::HandOverOutcome::taken ? 0 : 1;
    }
    if (outcome == SingleInstance::ListenOutcome::failed) {
        std::fprintf(stderr, "Ostrel cannot make its single-instance socket: %s\n",
                     qUtf8Printable(instance.problems().join(u"; "_s)));
        registry.end();
        return 1;
    }

    // A copy this one meets later (a start that came while a clean-up had taken the socket) and
    // that was started first stays: this one has handed it its arguments, and ends.
    instance.onGaveWay = [] { QuitRequest::request(); };
    assembleApplication();
    instance.watchWith(Platform::shared().fileServices());
    // A socket path that could not be used before the one listened on: said through the log.
    for (const QString& problem : instance.problems())
        qWarning().noquote() << u"single instance: %1; listening on %2 instead"_s.arg(problem,
                                                                                      instance.listeningPath());
    auto delegate = std::make_shared<AppDelegate>(std::make_shared<LiveLaunchServices>());
    registry.install<MainWindowOpening>(std::shared_ptr<MainWindowOpening>(delegate, delegate.get()));
    delegate->setMainWindowMenuInstaller([weak = std::weak_ptr<AppDelegate>(delegate)](QMenuBar& menuBar) {
        if (auto d = weak.lock()) installCommands(menuBar, *d);
    });
    Workspace& workspace = Platform::shared().workspace();
    QObject::connect(&workspace, &Workspace::didReceiveURLs, delegate.get(),
                     [d = delegate.get()](const QList<QUrl>& urls) { d->applicationOpenURLs(urls); });
    instance.onURLs = [&workspace](const QList<QUrl>& urls) { workspace.deliverIncomingURLs(urls); };
    instance.onReopen = [d = delegate.get()] { d->applicationStartedAgain(); };
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, delegate.get(),
                     [d = delegate.get()](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) d->applicationDidBecomeActive();
                     });
    // The loop serves the end's events after this (finishWrites): a turn still under way
    // delivers nothing from here on, and no press starts one.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, delegate.get(), [d = delegate.get()] {
        ProgramEnd::begin();
        d->tearDownServices();
    });

    delegate->applicationDidFinishLaunching();
    if (const QList<QUrl> urls = SingleInstance::urlsIn(arguments); !urls.isEmpty())
        workspace.deliverIncomingURLs(urls);

    // It gave way in a loop the launch ran, before the application's own loop could end.
    if (instance.hasGivenWay())
        QMetaObject::invokeMethod(
            &app, [] { QuitRequest::request(); }, Qt::QueuedConnection);
    const int status = app.exec();
    // A quit in the middle of a namespace switch: it unwinds while the loop can still resume it.
    if (auto* coordinator = registry.get<NamespaceCoordinator>()) coordinator->endSwitches(std::chrono::seconds(1));
    // A profile digest in flight stops sending and reading; no later activation starts one.
    ProfileDigestCoordinator::shared().end(std::chrono::seconds(1));
    // What is written off the GUI thread reaches the disk; the windows and the tray item have gone.
    finishWrites();
    // What this program holds on the clipboard (the user's copy it put back after a paste, say)
    // goes with it unless the desktop's clipboard manager takes a copy now.
    Platform::shared().pasteboard().handOverToClipboardManager(std::chrono::seconds(2));
    // Shared services own threads and Qt objects: end them, newest first, while the application
    // object still exists rather than in static destruction after it; the log stops taking the
    // lower layers' messages first.
    stopRoutingDiagnostics();
    delegate.reset();
    // The microphone's threads end while the application object still reaches them; one the
    // audio server still holds is left to the process's end.
    Platform::shared().devices().endAudioInput(std::chrono::milliseconds(500));
    // Background work still running uses the shared services: it ends first, and the shared
    // queues take none after it.
    registry.end();
    return status;
}

} // namespace ostrel
