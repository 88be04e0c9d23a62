#include "platform/AppIdentity.h"
#include "platform/Automation.h"
#include "platform/FileServices.h"
#include "platform/PlatformError.h"
#include "platform/linux/LinuxDesktopServices.h"
#include "platform/linux/LinuxFileServices.h"
#include "platform/linux/LinuxWorkspace.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/SerialQueue.h"

#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>

#include <sys/xattr.h>

using namespace ostrel;

TEST(AppIdentity, LinuxNamesAnswerTheBundleIdentifiersTheTablesUse) {
    struct Case {
        const char* seen;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{
             {"org.gnome.Terminal.desktop", "com.apple.Terminal"},
             {"KONSOLE", "com.apple.Terminal"},
             {"Alacritty", "io.alacritty"},
             {"google-chrome", "com.google.Chrome"},
             {"code", "com.microsoft.VSCode"},
             {"com.google.Chrome", "com.google.Chrome"},     // a bundle identifier stays
             {"com.example.unknown", "com.example.unknown"}, // unknown names stay as given
         })
        EXPECT_EQ(AppIdentity::bundleIdentifier(c.seen), c.expected) << c.seen;

    // A lower-cased table (the terminal table) finds a Linux terminal by one lookup.
    EXPECT_EQ(AppIdentity::bundleIdentifier("gnome-terminal-server").toLower(), "com.apple.terminal");
    EXPECT_TRUE(AppIdentity::sameApplication("firefox", "org.mozilla.firefox"));
    EXPECT_FALSE(AppIdentity::sameApplication("firefox", "com.google.Chrome"));
    EXPECT_TRUE(AppIdentity::linuxIdentifiers("COM.GOOGLE.CHROME").contains("google-chrome"));
    EXPECT_TRUE(AppIdentity::linuxIdentifiers("com.example.unknown").isEmpty());
}

TEST(ProcessAutomation, TrimsOutputAndTellsFailureTimeOutAndAMissingRunnerApart) {
    ProcessAutomation perl("/usr/bin/perl");
    const auto run = [&](const char* source, int ms = 5000) {
        return perl.run({AutomationPurpose::other, source, {}}, std::chrono::milliseconds(ms));
    };

    auto ok = run(R"(print "  https://example.com/a b \n\n")");
    EXPECT_TRUE(ok.succeeded());
    EXPECT_EQ(ok.output, "https://example.com/a b");
    // The source goes through unchanged as one argument, quotes and line breaks included.
    EXPECT_EQ(run("print q{\"x\"};\nprint qq{\\n}").output, "\"x\"");
    auto blank = run(R"(print " \n\t")");
    EXPECT_TRUE(blank.succeeded());
    EXPECT_FALSE(blank.output);

    auto failed = run(R"(print STDERR "boom"; print "partial"; exit 1)");
    EXPECT_EQ(failed.status, AutomationResult::Status::failed);
    EXPECT_FALSE(failed.output);
    EXPECT_EQ(run(R"(print "\xff\xfe")").status, AutomationResult::Status::failed); // not UTF-8
    EXPECT_EQ(run("sleep 10", 200).status, AutomationResult::Status::timedOut);

    ProcessAutomation missing("/nonexistent/osascript");
    EXPECT_EQ(missing.run({AutomationPurpose::browserTabURL, "x", {}}, std::chrono::seconds(1)).status,
              AutomationResult::Status::notAvailable);
}

TEST(FileLock, IsExclusiveBetweenHoldersUntilReleased) {
    QTemporaryDir dir;
    const QString path = dir.filePath("store.lock");
    FileLock first(path), second(path);
    ASSERT_TRUE(first.tryLock());
    EXPECT_EQ(QFile(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    EXPECT_FALSE(second.tryLock());
    EXPECT_FALSE(second.tryLock(false));
    first.unlock();
    EXPECT_TRUE(second.tryLock(false));
    FileLock third(path);
    EXPECT_TRUE(third.tryLock(false)); // shared locks go together
    EXPECT_FALSE(FileLock(dir.filePath("missing/dir/x.lock")).tryLock());
}

// A clean-up that takes a watched folder, or moves it away, changes no entry a watcher would see
// in the folder moved: the watcher is told all the same.
TEST(LinuxFileServices, TellsOfTheWatchedFolderItselfMovedOrRemoved) {
    const struct {
        const char* name;
        std::function<bool(const QString&)> change;
    } cases[] = {
        {"moved", [](const QString& folder) { return QDir().rename(folder, folder + "-old"); }},
        {"removed", [](const QString& folder) { return QDir().rmdir(folder); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString folder = dir.filePath("watched");
        ASSERT_TRUE(QDir().mkdir(folder));
        LinuxFileServices files;
        SerialQueue queue("com.example.watch");
        std::atomic<int> changes{0};
        auto watch = files.watchFolder(folder, queue.executor(), [&] { ++changes; });
        ASSERT_TRUE(watch);
        ASSERT_TRUE(c.change(folder));
        EXPECT_TRUE(test::waitUntil([&] { return changes > 0; }));
    }
}

TEST(LinuxFileServices, WatchesAFolderOnTheGivenQueueAndReadsDownloadOrigins) {
    QTemporaryDir dir;
    LinuxFileServices files;
    SerialQueue queue("com.example.watch");
    std::atomic<int> changes{0};
    std::atomic<bool> onQueue{true};
    auto watch = files.watchFolder(dir.path(), queue.executor(), [&] {
        onQueue = onQueue && queue.isCurrent();
        ++changes;
    });
    ASSERT_TRUE(watch);
    QFile file(dir.filePath("photo.png"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("data");
    file.close();
    ASSERT_TRUE(test::waitUntil([&] { return changes > 0; }));
    EXPECT_TRUE(onQueue);

    watch->cancel();
    queue.sync([] {});
    const int seen = changes;
    QFile(dir.filePath("later.txt")).open(QIODevice::WriteOnly);
    QThread::msleep(50);
    queue.sync([] {});
    EXPECT_EQ(changes, seen);
    EXPECT_FALSE(files.watchFolder(dir.filePath("missing"), queue.executor(), [] {}));

    EXPECT_FALSE(files.downloadOrigins(file.fileName()));
    const QByteArray native = QFile::encodeName(file.fileName());
    const QByteArray url = "https://example.com/photo.png";
    if (::setxattr(native.constData(), "user.xdg.origin.url", url.constData(), url.size(), 0) != 0)
        GTEST_SKIP() << "extended attributes are not supported here (" << errno << ")";
    EXPECT_EQ(files.downloadOrigins(file.fileName()), QStringList{QString::fromUtf8(url)});
}

TEST(LinuxDesktopServices, AnswerNotAvailablePlainly) {
    LinuxAccessibility ax;
    EXPECT_FALSE(ax.isProcessTrusted());
    EXPECT_EQ(ax.copyAttributeValue(ax.systemWideElement(), "AXFocusedUIElement").error, AXError::apiDisabled);
    EXPECT_FALSE(ax.createObserver(1, {}).value);

    LinuxWindowServer ws;
    EXPECT_FALSE(ws.windowList(WindowListOption::onScreenOnly));
    EXPECT_FALSE(ws.windowImage(1));
    EXPECT_THROW(test::await(ws.shareableWindow(1)), PlatformUnavailableError);
    EXPECT_FALSE(ws.screens().isEmpty()); // the offscreen platform has one

    LinuxInputEvents input;
    EXPECT_FALSE(input.createKeyEventTap([](const InputEvent&) { return TapAnswer::pass; }));
    EXPECT_EQ(input.addGlobalMonitor(eventMask(EventType::keyDown), [](const InputEvent&) {}), 0u);
    EXPECT_FALSE(
        input.postKeyEvent({9, true, EventFlag::command, {}}, EventSourceState::hidSystem, EventDestination::hid()));
}

TEST(Workspace, HandsOnOnlyOstrelURLs) {
    SimDesktop desktop;
    QSignalSpy received(&desktop.workspace(), &Workspace::didReceiveURLs);
    desktop.workspace().deliverIncomingURLs(
        {QUrl("https://example.com"), QUrl("ostrel://auth/callback?code=1"), QUrl("OSTREL://settings")});
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received[0][0].value<QList<QUrl>>(),
              (QList<QUrl>{QUrl("ostrel://auth/callback?code=1"), QUrl("OSTREL://settings")}));
    desktop.workspace().deliverIncomingURLs({QUrl("file:///tmp/x")});
    EXPECT_EQ(received.count(), 1);
}

TEST(Devices, WithoutAnInstalledRecognizerRecognitionIsNotAvailable) {
    SimDesktop desktop;
    Devices& devices = desktop.devices();
    devices.setTextRecognizer(nullptr);
    EXPECT_THROW(test::await(devices.textRecognizer().recognizeText("/tmp/x.png")), PlatformUnavailableError);
}

TEST(LinuxWorkspace, LaunchAtLoginIsAnAutostartEntryThatRunsThisProgram) {
    QStandardPaths::setTestModeEnabled(true);
    LinuxWorkspace ws("com.example.autostart");
    ws.setLaunchAtLogin(false);
    EXPECT_EQ(ws.launchAtLoginStatus(), LaunchAtLoginStatus::notRegistered);
    ws.setLaunchAtLogin(true);
    EXPECT_EQ(ws.launchAtLoginStatus(), LaunchAtLoginStatus::enabled);
    QFile entry(ws.autostartEntryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=\"%1\"").arg(QCoreApplication::applicationFilePath())))
        << text.toStdString();
    entry.close();
    ws.setLaunchAtLogin(false);
    EXPECT_FALSE(QFile::exists(ws.autostartEntryPath()));
    EXPECT_FALSE(ws.activate(QCoreApplication::applicationPid() + 1)); // other programs: not yet
    QStandardPaths::setTestModeEnabled(false);
}
