// The single-instance guard under a flood of connections and at the descriptor limit: a bounded
// number of connections, each closed after a short idle time; a server that closed itself is
// served again; and the lock keeps a second copy out while the socket is gone. Two copies that
// meet settle: the one started later hands over and gives way.

#include "app/SingleInstance.h"

#include "foundation/AppLogger.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/Environment.h"
#include "support/foundation/LogCapture.h"
#include "support/runtime/TestEnvironment.h"
#include "support/runtime/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ostrel::test {
namespace {

ManualClock& manualClock() { return static_cast<ManualClock&>(Clock::shared()); }

// The descriptor the next open would get: a limit there makes every further open fail.
int lowestFreeDescriptor() {
    const int fd = ::dup(0);
    ::close(fd);
    return fd;
}

void runEvents() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(SingleInstanceGuard, AFloodOfConnectionsIsBoundedAndIdleOnesAreClosed) {
    SingleInstance first;
    ASSERT_EQ(first.listen(), SingleInstance::ListenOutcome::listening);
    std::vector<std::unique_ptr<QLocalSocket>> flood;
    for (int i = 0; i < 3 * SingleInstance::maxConnections; ++i) {
        flood.push_back(std::make_unique<QLocalSocket>());
        flood.back()->connectToServer(first.listeningPath());
        ASSERT_TRUE(flood.back()->waitForConnected(2000));
    }
    ASSERT_TRUE(waitUntil([&] {
        runEvents();
        return first.openConnections() == SingleInstance::maxConnections;
    }));
    EXPECT_LE(first.openConnections(), SingleInstance::maxConnections);
    manualClock().advance(SingleInstance::idleTimeout);
    EXPECT_TRUE(waitUntil([&] {
        runEvents();
        return first.openConnections() == 0;
    }));
    for (auto& socket : flood) socket->abort();
    flood.clear();
    SingleInstance second;
    EXPECT_EQ(second.listen(), SingleInstance::ListenOutcome::anotherInstance);
}

// A child holds many connections while this process is at its descriptor limit: the local
// server fails its accept, closes itself and removes its socket file.
TEST(SingleInstanceGuard, AtTheDescriptorLimitTheGuardHoldsAndTheSocketComesBack) {
#if defined(__SANITIZE_ADDRESS__)
    // The undefined-behaviour checks read an object's type through a pipe the first time they
    // meet it: at the limit that pipe cannot be made, and they take every such object for a
    // broken one.
    GTEST_SKIP() << "the sanitizers need descriptors at the limit the test sets";
#endif
    SingleInstance first;
    ASSERT_EQ(first.listen(), SingleInstance::ListenOutcome::listening);
    const QByteArray socketPath = QFile::encodeName(first.listeningPath());
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only calls that are safe after a fork in a threaded process.
        ::close(release[1]); // else the read below never sees the end
        // Few enough to fit the listen backlog, so no connect waits for an accept.
        for (int i = 0; i < 5; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::memcpy(addr.sun_path, socketPath.constData(), size_t(socketPath.size()));
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        }
        char c = 1;
        (void)::write(ready[1], &c, 1);
        (void)::read(release[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(lowestFreeDescriptor());
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    for (int i = 0; i < 50 && first.isListening(); ++i) {
        runEvents();
        ::usleep(10000);
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ::close(release[1]);
    ::waitpid(child, nullptr, 0);
    for (int fd : {ready[0], ready[1], release[0]}) ::close(fd);
    ASSERT_FALSE(first.isListening()) << "the flood did not reach the descriptor limit";
    EXPECT_FALSE(QFileInfo::exists(first.listeningPath())) << "the closed server removed its socket";

    // The lock keeps a second copy out while the socket is gone.
    SingleInstance second;
    EXPECT_EQ(second.listen(), SingleInstance::ListenOutcome::anotherInstance);

    // At the next check the first listens again and takes a later start's arguments.
    manualClock().advance(SingleInstance::listenCheckInterval);
    EXPECT_TRUE(first.isListening());
    QList<QUrl> handed;
    first.onURLs = [&](const QList<QUrl>& urls) { handed = urls; };
    SingleInstance::forwardToRunningInstance({QStringLiteral("ostrel://settings")}, 200);
    EXPECT_TRUE(waitUntil([&] {
        runEvents();
        return !handed.isEmpty();
    }));
}

// Paths whose runtime folder holds a file where "Ostrel" would be: the first copy listens in the
// private folder under the caches, the second socket path, and the runtime folder's is free for
// another.
QString installPathsWithTheRuntimeFolderTaken(const QString& name) {
    const QString root = testRoot() + "/" + name, runtime = root + "/run";
    EXPECT_TRUE(QDir().mkpath(runtime));
    QFile file(runtime + "/Ostrel");
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    AppPaths::install(std::make_shared<AppPaths>(
        Environment({{"HOME", root + "/home"}, {"XDG_CACHE_HOME", root + "/cache"}, {"XDG_RUNTIME_DIR", runtime}})));
    return runtime + "/Ostrel";
}

// A copy's lock held at either socket path keeps a start out, though no socket answers there: that
// copy listens again soon.
TEST(SingleInstanceGuard, AStartFindsTheLockOfACopyAtAnySocketPath) {
    const QString root = testRoot();
    AppPaths::install(std::make_shared<AppPaths>(Environment(
        {{"HOME", root + "/home"}, {"XDG_CACHE_HOME", root + "/cache"}, {"XDG_RUNTIME_DIR", root + "/run"}})));
    ASSERT_TRUE(QDir().mkpath(root + "/run"));
    const QStringList paths = SingleInstance::socketPaths();
    ASSERT_EQ(paths.size(), 2);
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        FileLock other(SingleInstance::lockPathFor(path));
        ASSERT_TRUE(other.tryLock());
        SingleInstance start;
        EXPECT_EQ(start.listen(), SingleInstance::ListenOutcome::anotherInstance);
    }
}

// A copy asked to settle by another: one started before it stays, and it hands over what it was
// started with and gives way; one started after it gives way itself, and what it hands over is
// taken as a later start's.
TEST(SingleInstanceGuard, ACopyAskedToSettleGivesWayOnlyToOneStartedBeforeIt) {
    constexpr auto never = std::numeric_limits<quint64>::max();
    EXPECT_NE(SingleInstance::thisStart().ticks, never) << "this program's start was not read";
    const struct {
        const char* name;
        SingleInstance::StartOrder asking;
        QByteArray answer;
        bool givesWay;
    } cases[] = {
        {"asked by one started before", {0, 1}, "yield\nostrel://auth/callback?code=1\n\n", true},
        {"asked by one started after", {never, std::numeric_limits<qint64>::max()}, "stay\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        SingleInstance copy;
        copy.setStartArguments({"ostrel://auth/callback?code=1"});
        ASSERT_EQ(copy.listen(), SingleInstance::ListenOutcome::listening);
        int gaveWay = 0;
        copy.onGaveWay = [&] { ++gaveWay; };
        QList<QUrl> received;
        copy.onURLs = [&](const QList<QUrl>& urls) { received << urls; };
        const QString lockPath = SingleInstance::lockPathFor(copy.listeningPath());

        QLocalSocket other;
        other.connectToServer(copy.listeningPath());
        ASSERT_TRUE(other.waitForConnected(2000));
        other.write(SingleInstance::settleMessage(c.asking, {"ostrel://settings"}));
        QByteArray answer;
        ASSERT_TRUE(waitUntil([&] {
            QCoreApplication::processEvents();
            answer += other.readAll();
            return answer == c.answer;
        })) << answer.toStdString();
        EXPECT_EQ(gaveWay, c.givesWay ? 1 : 0);
        EXPECT_EQ(copy.hasGivenWay(), c.givesWay);
        EXPECT_EQ(copy.isListening(), !c.givesWay);
        EXPECT_EQ(QFileInfo::exists(copy.listeningPath()), !c.givesWay);
        EXPECT_EQ(FileLock::probeExclusive(lockPath) == FileLock::Probe::held, !c.givesWay);
        EXPECT_EQ(received, c.givesWay ? QList<QUrl>{} : QList<QUrl>{QUrl("ostrel://settings")});
        const QList<QJsonObject> settled = log.eventRecords("single_instance_settled");
        ASSERT_EQ(settled.size(), 1);
        EXPECT_EQ(settled[0].value("outcome").toString(), c.givesWay ? "gave_way" : "stayed");
        if (c.givesWay) {
            // It takes no start after it gave way.
            EXPECT_TRUE(waitUntil([&] { return other.state() == QLocalSocket::UnconnectedState; }));
        }
    }
}

// A copy at one socket path finds another copy's lock at the other (both took theirs at once): it
// asks that one, which stays or gives way as it was started before or after it.
TEST(SingleInstanceGuard, ACopyThatFindsAnotherAtTheOtherSocketPathSettlesWithIt) {
    const struct {
        const char* name;
        QByteArray answer;
        bool stays;
    } cases[] = {
        {"the other gives way", "yield\nostrel://settings\n\n", true},
        {"the other stays", "stay\n", false},
    };
    auto& clock = manualClock();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const QString runtimeFolder = installPathsWithTheRuntimeFolderTaken(c.stays ? "gives-way" : "stays");
        SingleInstance copy;
        copy.setStartArguments({"ostrel://auth/callback?code=2"});
        ASSERT_EQ(copy.listen(), SingleInstance::ListenOutcome::listening);
        int gaveWay = 0;
        copy.onGaveWay = [&] { ++gaveWay; };
        QList<QUrl> received;
        copy.onURLs = [&](const QList<QUrl>& urls) { received << urls; };

        // The other copy, in the runtime folder made usable since.
        ASSERT_TRUE(QFile::remove(runtimeFolder));
        ASSERT_TRUE(QDir().mkdir(runtimeFolder));
        auto otherLock = std::make_unique<FileLock>(runtimeFolder + "/instance.lock");
        ASSERT_TRUE(otherLock->tryLock());
        QLocalServer other;
        ASSERT_TRUE(other.listen(runtimeFolder + "/instance.sock"));
        QByteArray asked;
        QObject::connect(&other, &QLocalServer::newConnection, [&] {
            QLocalSocket* socket = other.nextPendingConnection();
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [&, socket] {
                asked += socket->readAll();
                if (!asked.endsWith("\n\n")) return;
                socket->write(c.answer);
                socket->flush();
                // One that gives way lets go of its lock before the connection ends.
                if (c.stays) otherLock.reset();
                socket->disconnectFromServer();
            });
        });

        clock.advance(SingleInstance::listenCheckInterval);
        ASSERT_TRUE(waitUntil([&] { return !log.eventRecords("single_instance_settled").isEmpty(); }));
        EXPECT_TRUE(asked.startsWith(QByteArray(1, '\0') + "settle ")) << asked.toStdString();
        EXPECT_TRUE(asked.endsWith("\nostrel://auth/callback?code=2\n\n")) << asked.toStdString();
        EXPECT_EQ(log.eventRecords("single_instance_settled")[0].value("outcome").toString(),
                  c.stays ? "stayed" : "gave_way");
        EXPECT_EQ(gaveWay, c.stays ? 0 : 1);
        EXPECT_EQ(copy.isListening(), c.stays);
        EXPECT_EQ(received, c.stays ? QList<QUrl>{QUrl("ostrel://settings")} : QList<QUrl>{});
        EXPECT_EQ(FileLock::probeExclusive(SingleInstance::lockPathFor(copy.listeningPath())) == FileLock::Probe::held,
                  c.stays);
    }
}

} // namespace
} // namespace ostrel::test
