// The Linux services that answer over D-Bus, against a private session bus: the wake notice
// (logind's signal) and the reveal in the file manager (its ShowItems reply).

#include "platform/linux/LinuxWorkspace.h"
#include "platform/linux/LogindSleepWatcher.h"
#include "support/platform/PrivateDesktopSession.h"
#include "support/runtime/TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QTemporaryDir>
#include <QUuid>

#include <future>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Runs this thread's events (the bus delivers on it) until `condition` holds or time is up.
bool pumpUntil(const std::function<bool()>& condition, int timeoutMs) {
    return test::waitUntil(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return condition();
        },
        timeoutMs);
}

class LinuxSessionBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& session = test::PrivateDesktopSession::shared();
        if (!session.start(test::PrivateDesktopSession::sessionBus))
            GTEST_SKIP() << "no private session bus: " << session.failure().toStdString();
        session.useInThisProcess();
        address_ = session.sessionBusAddress();
    }
    void TearDown() override {
        for (const QString& name : connections_) QDBusConnection::disconnectFromBus(name);
    }
    // A connection of its own, as another program on the bus would have.
    QDBusConnection peer() {
        connections_ << QStringLiteral("peer-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        return QDBusConnection::connectToBus(address_, connections_.last());
    }
    static QDBusMessage sleepSignal(bool starting) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << starting;
        return signal;
    }
    QString address_;
    QStringList connections_;
};

TEST_F(LinuxSessionBusTest, OnlyLogindsSignalThatTheSleepIsOverIsAWake) {
    int wakes = 0;
    LogindSleepWatcher watcher([&] { ++wakes; }, address_);
    ASSERT_TRUE(watcher.listening());

    // Another program that sends the signal without owning logind's name is not heard.
    QDBusConnection impostor = peer();
    ASSERT_TRUE(impostor.send(sleepSignal(false)));
    pumpUntil([&] { return wakes > 0; }, 500);
    EXPECT_EQ(wakes, 0);

    QDBusConnection logind = peer();
    ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));
    ASSERT_TRUE(logind.send(sleepSignal(true)));
    ASSERT_TRUE(logind.send(sleepSignal(false)));
    EXPECT_TRUE(pumpUntil([&] { return wakes > 0; }, 5000));
    pumpUntil([&] { return wakes > 1; }, 300);
    EXPECT_EQ(wakes, 1); // going to sleep is no wake
}

// The file manager's object: answers ShowItems as told, and keeps what it was asked.
class FileManager : public QDBusVirtualObject {
public:
    enum class Answer { reply, error, silence };
    Answer answer = Answer::reply;
    QStringList shown;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("ShowItems")) return false;
        shown = message.arguments().value(0).toStringList();
        if (answer == Answer::reply) connection.send(message.createReply());
        if (answer == Answer::error)
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                     QStringLiteral("cannot show")));
        return true; // silence: never answered
    }
};

TEST_F(LinuxSessionBusTest, ARevealSucceedsOnlyWhenTheFileManagerAnswered) {
    QDBusConnection bus = peer();
    FileManager manager;
    ASSERT_TRUE(bus.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    LinuxWorkspace workspace(QStringLiteral("com.ostrel.test"));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("report 1.pdf"));

    // The call waits for the answer; the file manager answers on this thread's event loop.
    const auto reveal = [&] {
        auto done = std::async(std::launch::async, [&] { return workspace.revealInFileViewer({file}); });
        pumpUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                  LinuxWorkspace::fileManagerTimeoutMs + 5000);
        return done.get();
    };
    struct Case {
        FileManager::Answer answer;
        bool revealed;
    };
    for (const Case& c : {Case{FileManager::Answer::reply, true}, Case{FileManager::Answer::error, false},
                          Case{FileManager::Answer::silence, false}}) {
        SCOPED_TRACE(int(c.answer));
        manager.answer = c.answer;
        manager.shown.clear();
        EXPECT_EQ(reveal(), c.revealed);
        EXPECT_EQ(manager.shown, QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)});
    }
    bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
}

} // namespace
} // namespace ostrel
