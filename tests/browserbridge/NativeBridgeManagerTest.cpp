#include "browserbridge/NativeBridgeManager.h"

#include "runtime/AppPaths.h"
#include "runtime/Environment.h"
#include "support/browserbridge/BridgeSocketClient.h"
#include "support/runtime/AsyncTestSupport.h"
#include "support/runtime/OtherUser.h"
#include "support/runtime/TestEnvironment.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;

namespace {

BrowserCommand command(const char* id, BrowserCommand::Action action = BrowserCommand::Action::ping) {
    return BrowserCommand{QString::fromLatin1(id), action, {}};
}

QByteArray reply(const QString& id, const char* extra = "") {
    return "{\"id\":\"" + id.toUtf8() + "\",\"ok\":true" + extra + "}\n";
}

ino_t inodeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Leaves a socket file at `path` with nobody listening, as a crashed run would.
void leaveStaleSocket(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, QFile::encodeName(path).constData(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
}

class NativeBridgeManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testRoot() + QStringLiteral("/run");
        QDir().mkpath(dir);
        path = dir + QStringLiteral("/ostrel_bridge.sock");
    }

    std::unique_ptr<NativeBridgeManager>
    makeManager(NativeBridgeManager::PeerCredentialReader reader = NativeBridgeManager::socketPeerUid) {
        return std::make_unique<NativeBridgeManager>(path, clock(), std::move(reader));
    }
    ManualClock& clock() { return static_cast<ManualClock&>(Clock::shared()); }

    // Connects a client and waits until the server has taken it as its current client.
    std::unique_ptr<BridgeSocketClient> connectClient(NativeBridgeManager& m) {
        const quint64 before = m.clientsAccepted();
        auto client = std::make_unique<BridgeSocketClient>(path);
        EXPECT_TRUE(client->connected());
        EXPECT_TRUE(waitUntil([&] { return m.clientsAccepted() > before; }, 5s));
        return client;
    }

    auto send(NativeBridgeManager& m, BrowserCommand c, double timeout = 30) {
        return startTask([&m, c, timeout] { return m.sendCommand(c, timeout); });
    }

    QString dir;
    QString path;
};

} // namespace

TEST_F(NativeBridgeManagerTest, StartReplacesAStaleSocketMakesItPrivateAndIsIdempotent) {
    leaveStaleSocket(path);
    auto m = makeManager();
    ASSERT_NO_THROW(m->start());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const ino_t first = inodeOf(path);
    ASSERT_NO_THROW(m->start());
    EXPECT_EQ(inodeOf(path), first) << "a second start leaves the socket alone";
    drainMain();
    EXPECT_TRUE(m->isRunning.get());
    EXPECT_FALSE(m->bridgeConnected.get());

    m->stop();
    drainMain();
    EXPECT_FALSE(m->isRunning.get());
    EXPECT_FALSE(QFile::exists(path));
    ASSERT_NO_THROW(m->start());
    EXPECT_TRUE(BridgeSocketClient(path).connected()) << "start after stop listens again";
}

TEST_F(NativeBridgeManagerTest, BindFailureIsCode2AndLeavesTheServerStopped) {
    QDir().mkpath(path); // a folder where the socket should be
    auto m = makeManager();
    try {
        m->start();
        FAIL() << "start should fail";
    } catch (const NativeBridgeError& e) {
        EXPECT_EQ(e.code(), 2);
        EXPECT_TRUE(
            e.description().startsWith(QStringLiteral("Failed to bind socket at ") + path + QStringLiteral(": ")));
    }
    EXPECT_FALSE(m->runningNow());
    EXPECT_TRUE(QFileInfo(path).isDir()) << "only a stale socket file is removed";
}

TEST_F(NativeBridgeManagerTest, CommandsWithoutAServerOrAClientFailWithTheirCodes) {
    auto m = makeManager();
    auto early = send(*m, command("a"));
    ASSERT_TRUE(early->waitFinished());
    const auto* notStarted = early->errorAs<NativeBridgeError>();
    ASSERT_NE(notStarted, nullptr);
    EXPECT_EQ(notStarted->code(), 4);
    EXPECT_EQ(notStarted->description(), QStringLiteral("Bridge not started — call start() first"));

    m->start();
    auto shortWait = send(*m, command("b"), 2.5);
    auto longWait = send(*m, command("c"), 30);
    clock().advance(3s);
    ASSERT_TRUE(shortWait->waitFinished());
    ASSERT_NE(shortWait->errorAs<NativeBridgeError>(), nullptr);
    EXPECT_EQ(shortWait->errorAs<NativeBridgeError>()->code(), 6);
    EXPECT_EQ(shortWait->errorAs<NativeBridgeError>()->description(), QStringLiteral("Command timed out after 2s"));
    EXPECT_FALSE(longWait->finished);
    // A client that connects later is not sent the waiting command.
    auto client = connectClient(*m);
    EXPECT_EQ(client->readLine(200), std::nullopt);
    clock().advance(30s);
    ASSERT_TRUE(longWait->waitFinished());
    EXPECT_EQ(longWait->errorAs<NativeBridgeError>()->description(), QStringLiteral("Command timed out after 30s"));
}

TEST_F(NativeBridgeManagerTest, RepliesAreMatchedByIdHoweverTheyAreFramed) {
    auto m = makeManager();
    m->start();
    auto client = connectClient(*m);
    auto a = send(*m, command("a", BrowserCommand::Action::findTab));
    auto b = send(*m, command("b"));
    auto c = send(*m, command("c"));
    auto empty = send(*m, BrowserCommand{QString(), BrowserCommand::Action::listTabs, {}});
    const auto lineA = client->readLine();
    ASSERT_TRUE(lineA);
    EXPECT_EQ(*lineA, QByteArray(R"({"action":"findTab","id":"a","params":{}})"));
    ASSERT_TRUE(client->readLine());
    ASSERT_TRUE(client->readLine());
    const auto generated = client->readLine();
    ASSERT_TRUE(generated);
    const QString generatedId = QJsonDocument::fromJson(*generated).object().value(QStringLiteral("id")).toString();
    EXPECT_EQ(generatedId, QStringLiteral("listTabs_") + QString::number(clock().now().toMSecsSinceEpoch()));

    // b split over two writes; then a, with noise that is dropped, in one write.
    const QByteArray replyB = reply(QStringLiteral("b"), ",\"tabId\":4");
    client->write(replyB.left(5));
    QThread::msleep(50);
    client->write(replyB.mid(5) + "\n" + "not json\n" + "[1]\n" + "{}\n" + R"({"id":"c"})" + "\n" +
                  reply(QStringLiteral("never-sent")) + reply(QStringLiteral("a"), ",\"url\":\"u\"") +
                  reply(generatedId));
    ASSERT_TRUE(a->waitFinished());
    ASSERT_TRUE(b->waitFinished());
    ASSERT_TRUE(empty->waitFinished());
    a->rethrow();
    EXPECT_EQ(a->value->url, QStringLiteral("u"));
    EXPECT_EQ(b->value->tabId, 4);
    EXPECT_FALSE(c->finished) << "a reply without ok is dropped";
    clock().advance(31s);
    ASSERT_TRUE(c->waitFinished());
    EXPECT_EQ(c->errorAs<NativeBridgeError>()->code(), 6);
    // Its late reply finds nothing waiting and is dropped.
    client->write(reply(QStringLiteral("c")));
    auto d = send(*m, command("d"));
    ASSERT_TRUE(client->readLine());
    client->write(reply(QStringLiteral("d")));
    ASSERT_TRUE(d->waitFinished());
    d->rethrow();
}

TEST_F(NativeBridgeManagerTest, ADuplicatePendingIdIsRefused) {
    auto m = makeManager();
    m->start();
    auto first = send(*m, command("same"));
    auto second = send(*m, command("same"));
    ASSERT_TRUE(second->waitFinished());
    ASSERT_NE(second->errorAs<NativeBridgeError>(), nullptr);
    EXPECT_EQ(second->errorAs<NativeBridgeError>()->code(), 7);
    EXPECT_FALSE(first->finished);
    clock().advance(31s);
    ASSERT_TRUE(first->waitFinished());
}

TEST_F(NativeBridgeManagerTest, ANewerClientReplacesTheCurrentOneWhileTheOlderStillAnswers) {
    auto m = makeManager();
    m->start();
    auto first = connectClient(*m);
    auto toFirst = send(*m, command("one"));
    ASSERT_TRUE(first->readLine());
    auto second = connectClient(*m);
    auto toSecond = send(*m, command("two"));
    // The command goes to the newer client only.
    ASSERT_TRUE(second->readLine());
    EXPECT_EQ(first->readLine(100), std::nullopt);
    first->write(reply(QStringLiteral("one")));
    ASSERT_TRUE(toFirst->waitFinished());
    toFirst->rethrow();
    first->close();
    QThread::msleep(100);
    drainMain();
    EXPECT_TRUE(m->bridgeConnected.get()) << "the older connection ending leaves the newer one";
    second->write(reply(QStringLiteral("two")));
    ASSERT_TRUE(toSecond->waitFinished());
    second->close();
    EXPECT_TRUE(waitUntil([&] { return !m->bridgeConnected.get(); }, 5s));
}

TEST_F(NativeBridgeManagerTest, APeerOfAnotherUserIsClosedAndReplacesNobody) {
    std::atomic<int> calls{0};
    auto m = makeManager([&calls](int fd) -> std::optional<uid_t> {
        const auto uid = NativeBridgeManager::socketPeerUid(fd);
        return calls.fetch_add(1) == 1 && uid ? std::optional<uid_t>(*uid + 1) : uid;
    });
    m->start();
    auto mine = connectClient(*m);
    BridgeSocketClient foreign(path);
    EXPECT_TRUE(foreign.seesEnd()) << "the foreign peer is closed";
    auto c = send(*m, command("x"));
    ASSERT_TRUE(mine->readLine()) << "the current client is still ours";
    mine->write(reply(QStringLiteral("x")));
    ASSERT_TRUE(c->waitFinished());
    c->rethrow();

    // An unknown peer counts as foreign too.
    auto blind = makeManager([](int) { return std::nullopt; });
    m->stop();
    blind->start();
    BridgeSocketClient unknown(path);
    EXPECT_TRUE(unknown.seesEnd());
    EXPECT_FALSE(blind->connectedNow());
}

TEST_F(NativeBridgeManagerTest, AReplyLineOverTheCapIsDroppedAndTheNextOneStillMatches) {
    auto m = makeManager();
    m->start();
    auto client = connectClient(*m);
    auto c = send(*m, command("big"));
    ASSERT_TRUE(client->readLine());
    QByteArray huge = "{\"id\":\"big\",\"ok\":true,\"html\":\"";
    huge.append(QByteArray(NativeBridgeManager::kMaxLineBytes, 'x'));
    huge.append("\"}\n");
    client->write(huge);
    client->write(reply(QStringLiteral("big"), ",\"detail\":\"small\""));
    ASSERT_TRUE(c->waitFinished(20s));
    c->rethrow();
    EXPECT_EQ(c->value->detail, QStringLiteral("small"));
    EXPECT_EQ(c->value->html, std::nullopt);
}

TEST_F(NativeBridgeManagerTest, ConnectionWaitersEachGetAnAnswer) {
    auto m = makeManager();
    m->start();
    auto timesOut = startTask([&] { return m->waitForConnection(1); });
    auto first = startTask([&] { return m->waitForConnection(5); });
    auto second = startTask([&] { return m->waitForConnection(5); });
    clock().advance(2s);
    ASSERT_TRUE(timesOut->waitFinished());
    EXPECT_EQ(timesOut->value, false);
    auto client = connectClient(*m);
    ASSERT_TRUE(first->waitFinished());
    ASSERT_TRUE(second->waitFinished());
    EXPECT_EQ(first->value, true);
    EXPECT_EQ(second->value, true);
    auto now = startTask([&] { return m->waitForConnection(0); });
    ASSERT_TRUE(now->waitFinished());
    EXPECT_EQ(now->value, true);
}

TEST_F(NativeBridgeManagerTest, StopRemovesOnlyTheSocketThisInstanceBound) {
    auto m = makeManager();
    m->start();
    auto client = connectClient(*m);
    auto pending = send(*m, command("p"));
    ASSERT_TRUE(client->readLine());

    // A newer copy of the application took the path over.
    auto newer = makeManager();
    newer->start();
    const ino_t newerSocket = inodeOf(path);
    m->stop();
    EXPECT_EQ(inodeOf(path), newerSocket);
    EXPECT_TRUE(client->seesEnd()) << "stop ends the current client";
    EXPECT_TRUE(BridgeSocketClient(path).connected());
    EXPECT_FALSE(pending->finished) << "a pending command ends by its own time-out";
    clock().advance(31s);
    ASSERT_TRUE(pending->waitFinished());
    EXPECT_EQ(pending->errorAs<NativeBridgeError>()->code(), 6);
    auto stopped = send(*m, command("q"));
    ASSERT_TRUE(stopped->waitFinished());
    EXPECT_EQ(stopped->errorAs<NativeBridgeError>()->code(), 4);
}

TEST_F(NativeBridgeManagerTest, AConnectionFloodHoldsTheBoundAndTheNewestClientStillWorks) {
    auto m = makeManager();
    m->start();
    std::vector<std::unique_ptr<BridgeSocketClient>> flood;
    for (int i = 0; i < 40; ++i) {
        flood.push_back(connectClient(*m));
        ASSERT_LE(m->connectionsOpen(), NativeBridgeManager::kMaxConnections);
    }
    // The oldest replaced connections were closed to make room; the newest ones stay.
    EXPECT_TRUE(flood.front()->seesEnd());
    EXPECT_EQ(m->connectionsOpen(), NativeBridgeManager::kMaxConnections);
    auto c = send(*m, command("last"));
    ASSERT_TRUE(flood.back()->readLine());
    flood.back()->write(reply(QStringLiteral("last")));
    ASSERT_TRUE(c->waitFinished());
    c->rethrow();
}

TEST_F(NativeBridgeManagerTest, AReaderThreadThatCannotStartRefusesItsConnectionAndTheServerGoesOn) {
    std::atomic<int> starts{0};
    auto m = std::make_unique<NativeBridgeManager>(
        path, clock(), NativeBridgeManager::socketPeerUid, [&starts](std::function<void()> body) {
            // The first start is the accept loop's; the second, the first client's reader.
            if (starts.fetch_add(1) == 1)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            return std::thread(std::move(body));
        });
    m->start();
    BridgeSocketClient refused(path);
    EXPECT_TRUE(refused.seesEnd());
    EXPECT_TRUE(m->runningNow());
    EXPECT_FALSE(m->connectedNow());
    auto client = connectClient(*m);
    auto c = send(*m, command("after"));
    ASSERT_TRUE(client->readLine());
    client->write(reply(QStringLiteral("after")));
    ASSERT_TRUE(c->waitFinished());
    c->rethrow();

    // No thread for the accept loop: start fails with its code and leaves nothing behind.
    auto unstartable = std::make_unique<NativeBridgeManager>(
        dir + QStringLiteral("/other.sock"), clock(), NativeBridgeManager::socketPeerUid,
        [](std::function<void()>) -> std::thread {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        });
    try {
        unstartable->start();
        ADD_FAILURE() << "start went on without its accept loop";
    } catch (const NativeBridgeError& e) {
        EXPECT_EQ(e.code(), 3);
    }
    EXPECT_FALSE(unstartable->runningNow());
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/other.sock")));
}

TEST_F(NativeBridgeManagerTest, APeerThatStopsReadingBlocksNoSenderAndIsDropped) {
    auto m = makeManager();
    m->start();
    auto stuck = connectClient(*m);
    BrowserCommand big = command("big", BrowserCommand::Action::input);
    big.params.text = QString(512 * 1024, QLatin1Char('p'));

    // Should the send wait for the peer, this frees it, so the test fails instead of hanging.
    std::mutex lock;
    std::condition_variable changed;
    bool returned = false, rescued = false;
    std::thread watchdog([&] {
        std::unique_lock guard(lock);
        if (!changed.wait_for(guard, 20s, [&] { return returned; })) {
            rescued = true;
            stuck->close();
        }
    });
    auto toStuck = send(*m, big);
    {
        std::lock_guard guard(lock);
        returned = true;
    }
    changed.notify_all();
    watchdog.join();
    ASSERT_FALSE(rescued) << "sendCommand waited for a peer that does not read";
    EXPECT_FALSE(toStuck->finished);

    // Meanwhile another peer connects and is served.
    auto next = connectClient(*m);
    auto toNext = send(*m, command("next"));
    ASSERT_TRUE(next->readLine());
    next->write(reply(QStringLiteral("next")));
    ASSERT_TRUE(toNext->waitFinished());
    toNext->rethrow();

    // The stuck peer is dropped once its command has waited past the drain time; the command
    // then ends by its own time-out.
    EXPECT_EQ(m->connectionsOpen(), 2u);
    clock().advance(NativeBridgeManager::kDrainTimeout + 1s);
    EXPECT_TRUE(waitUntil([&] { return m->connectionsOpen() == 1; }, 5s));
    EXPECT_TRUE(m->connectedNow());
    clock().advance(30s);
    ASSERT_TRUE(toStuck->waitFinished());
    ASSERT_NE(toStuck->errorAs<NativeBridgeError>(), nullptr);
    EXPECT_EQ(toStuck->errorAs<NativeBridgeError>()->code(), 6);
}

TEST_F(NativeBridgeManagerTest, UnfinishedLinesOfAllConnectionsStayWithinOneBoundAndAreGivenBack) {
    auto m = makeManager();
    m->start();
    std::vector<std::unique_ptr<BridgeSocketClient>> hogs;
    for (std::size_t i = 0; i + 1 < NativeBridgeManager::kMaxConnections; ++i) hogs.push_back(connectClient(*m));
    auto client = connectClient(*m);

    // A long reply is taken, and its memory given back.
    auto page = send(*m, command("page"));
    ASSERT_TRUE(client->readLine());
    const QByteArray html(4 << 20, 'h');
    client->write(reply(QStringLiteral("page"), (",\"html\":\"" + html + "\"").constData()));
    ASSERT_TRUE(page->waitFinished(20s));
    page->rethrow();
    EXPECT_EQ(page->value->html->size(), html.size());
    EXPECT_TRUE(waitUntil([&] { return m->bufferedBytes() == 0; }, 5s)) << m->bufferedBytes();

    // Every other peer starts a line longer than all of them may hold together, and never ends it.
    const QByteArray unfinished = "{\"id\":\"x\",\"ok\":true,\"html\":\"" + QByteArray(24 << 20, 'u');
    for (auto& hog : hogs) {
        hog->write(unfinished);
        EXPECT_LE(m->bufferedBytes(), NativeBridgeManager::kMaxBufferedBytes);
    }
    // Replaced connections hold no more than their own part each.
    EXPECT_LE(m->bufferedBytes(), qsizetype(hogs.size()) * NativeBridgeManager::kOwnLineBytes);
    // The client still has room for a reply longer than one read.
    auto again = send(*m, command("again"));
    ASSERT_TRUE(client->readLine());
    const QByteArray smaller(512 * 1024, 's');
    client->write(reply(QStringLiteral("again"), (",\"html\":\"" + smaller + "\"").constData()));
    ASSERT_TRUE(again->waitFinished(20s));
    again->rethrow();
    EXPECT_EQ(again->value->html->size(), smaller.size());

    for (auto& hog : hogs) hog->close();
    EXPECT_TRUE(waitUntil([&] { return m->connectionsOpen() == 1; }, 10s));
    EXPECT_TRUE(waitUntil([&] { return m->bufferedBytes() == 0; }, 5s)) << m->bufferedBytes();
}

// A replaced peer has sent most of a line's cap, unfinished, and sends nothing more for now:
// the client's long reply (a page's html) still arrives, and the replaced peer's next line too.
TEST_F(NativeBridgeManagerTest, TheClientHasRoomForALongReplyBesideAStalledReplacedPeer) {
    const QByteArray unfinished =
        "{\"id\":\"old\",\"ok\":true,\"html\":\"" + QByteArray(NativeBridgeManager::kMaxLineBytes - (1 << 20), 'u');
    for (const bool writtenWhileCurrent : {true, false}) {
        SCOPED_TRACE(writtenWhileCurrent ? "written while it was the client" : "written once replaced");
        auto m = makeManager();
        m->start();
        auto stalled = connectClient(*m);
        auto toStalled = send(*m, command("old"));
        ASSERT_TRUE(stalled->readLine());
        if (writtenWhileCurrent) {
            stalled->write(unfinished);
            // The client's line has room for it.
            ASSERT_TRUE(waitUntil([&] { return m->bufferedBytes() >= unfinished.size(); }, 20s));
        }
        auto client = connectClient(*m);
        if (!writtenWhileCurrent) stalled->write(unfinished);
        EXPECT_LE(m->bufferedBytes(), NativeBridgeManager::kOwnLineBytes);

        auto page = send(*m, command("page"));
        ASSERT_TRUE(client->readLine());
        const QByteArray html((2 << 20) + 1000, 'h');
        client->write(reply(QStringLiteral("page"), (",\"html\":\"" + html + "\"").constData()));
        ASSERT_TRUE(page->waitFinished(20s));
        page->rethrow();
        ASSERT_TRUE(page->value->html);
        EXPECT_EQ(page->value->html->size(), html.size());

        // The replaced peer's long line was given up; its next one is still matched.
        stalled->write("\"}\n" + reply(QStringLiteral("old"), ",\"detail\":\"after\""));
        ASSERT_TRUE(toStalled->waitFinished(20s));
        toStalled->rethrow();
        EXPECT_EQ(toStalled->value->detail, QStringLiteral("after"));
        EXPECT_EQ(toStalled->value->html, std::nullopt);
        m->stop();
    }
}

// The runtime folder is the user's own in a sticky shared folder, as the start accepts. A clean-up
// removes it and another user puts an open folder of theirs in its place: the bridge started then
// makes no socket there (whose mode it would set next) and says why.
TEST_F(NativeBridgeManagerTest, AFolderAnotherUserPutInTheRuntimeFoldersPlaceGetsNoSocket) {
    if (!canActAsOtherUser()) GTEST_SKIP() << "only root can act as another user to put a folder there";
    QTemporaryDir machine;
    const QString base = machine.path(), shared = base + "/shared", runtime = shared + "/Ostrel";
    ASSERT_EQ(::chmod(QFile::encodeName(base).constData(), 0755), 0);
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    AppPaths::install(std::make_shared<AppPaths>(
        Environment({{"HOME", base + "/home"}, {"XDG_CACHE_HOME", base + "/cache"}, {"XDG_RUNTIME_DIR", shared}})));
    ASSERT_EQ(AppPaths::shared().foreignFolders(), QStringList());
    ASSERT_EQ(AppPaths::shared().makeTemporary(), runtime);
    ASSERT_TRUE(QFileInfo(runtime).isDir());

    ASSERT_TRUE(QDir(runtime).removeRecursively());
    const QByteArray theirs = QFile::encodeName(runtime);
    ASSERT_TRUE(asOtherUser(
        [&] { return ::mkdir(theirs.constData(), 0777) == 0 && ::chmod(theirs.constData(), 0777) == 0 ? 0 : 1; }));
    NativeBridgeManager m(NativeBridgeManager::defaultSocketPath(), clock());
    EXPECT_EQ(m.socketPath(), runtime + "/ostrel_bridge.sock");
    try {
        m.start();
        ADD_FAILURE() << "started in the other user's folder";
    } catch (const NativeBridgeError& e) {
        EXPECT_EQ(e.code(), 2);
        EXPECT_TRUE(
            e.description().contains(QString("the way to it passes %1, which another user can replace").arg(runtime)))
            << e.description().toStdString();
    }
    EXPECT_FALSE(m.runningNow());
    EXPECT_EQ(QDir(runtime).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
              QStringList());
}
