// The single-instance guard under a flood of connections and at the descriptor limit: a bounded
// number of connections, each closed after a short idle time; a server that closed itself is
// served again; and the lock keeps a second copy out while the socket is gone.

#include "app/SingleInstance.h"

#include "runtime/Clock.h"
#include "support/runtime/TestEnvironment.h"
#include "support/runtime/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <cstring>
#include <gtest/gtest.h>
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

} // namespace
} // namespace ostrel::test
