// The real bridge program between a scripted browser (frames on its standard input and output)
// and the application's socket.

#include "browserbridge/NativeBridgeManager.h"
#include "support/runtime/HelperProgram.h"

#include "support/browserbridge/BridgeSocketClient.h"
#include "support/runtime/AsyncTestSupport.h"
#include "support/runtime/TestEnvironment.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;

namespace {

QByteArray frame(const QByteArray& text, std::optional<quint32> length = std::nullopt) {
    const quint32 n = length.value_or(quint32(text.size()));
    QByteArray out;
    for (int shift = 0; shift < 32; shift += 8) out.append(char((n >> shift) & 0xFF));
    return out + text;
}

class OstrelBridgeProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtimeDir = testRoot() + QStringLiteral("/xdg");
        QDir().mkpath(runtimeDir + QStringLiteral("/Ostrel"));
        socketPath = runtimeDir + QStringLiteral("/Ostrel/ostrel_bridge.sock");
    }
    void TearDown() override {
        if (bridge.state() != QProcess::NotRunning) {
            bridge.kill();
            bridge.waitForFinished(5000);
        }
    }

    void startBridge() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        bridge.setProcessEnvironment(env);
        bridge.start(test::helperProgram(OSTREL_BRIDGE_PROGRAM), {});
        ASSERT_TRUE(bridge.waitForStarted(10000));
    }

    // The next frame the program wrote to its standard output.
    std::optional<QJsonObject> readFrame() {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (out.size() >= 4) {
                const auto* h = reinterpret_cast<const unsigned char*>(out.constData());
                const quint32 n = quint32(h[0]) | quint32(h[1]) << 8 | quint32(h[2]) << 16 | quint32(h[3]) << 24;
                if (out.size() >= qsizetype(4 + n)) {
                    const QByteArray text = out.mid(4, n);
                    out.remove(0, 4 + n);
                    const QJsonDocument doc = QJsonDocument::fromJson(text);
                    if (!doc.isObject()) return std::nullopt;
                    return doc.object();
                }
            }
            if (bridge.waitForReadyRead(100)) {
                out.append(bridge.readAllStandardOutput());
            } else if (bridge.state() == QProcess::NotRunning) {
                out.append(bridge.readAllStandardOutput());
                if (out.size() < 4) return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // QProcess only writes from the event loop: wait until the bytes are handed over.
    void toBrowserInput(const QByteArray& bytes) {
        bridge.write(bytes);
        while (bridge.bytesToWrite() > 0 && bridge.waitForBytesWritten(10000)) {
        }
    }

    // Far past the program's own 10 s of connect attempts: only a hang ends the wait.
    bool finishes(int& code) {
        if (!bridge.waitForFinished(60000)) return false;
        code = bridge.exitCode();
        err = bridge.readAllStandardError();
        return true;
    }

    QString runtimeDir;
    QString socketPath;
    QProcess bridge;
    QByteArray out;
    QByteArray err;
};

} // namespace

TEST_F(OstrelBridgeProgramTest, RelaysEveryCommandQueuedInOneReadInOrder) {
    BridgeSocketServer server(socketPath);
    startBridge();
    ASSERT_TRUE(server.accept());
    // An empty line, then two commands, in one write.
    server.write(
        "\n{\"id\":\"1\",\"action\":\"ping\",\"params\":{}}\n{\"id\":\"2\",\"params\":{\"text\":\"a\\nb\"}}\n");

    const auto first = readFrame();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->value(QStringLiteral("id")).toString(), QStringLiteral("1"));
    toBrowserInput(frame(R"({"id": "1", "ok": true})"));
    EXPECT_EQ(server.readLine(), QByteArray(R"({"id":"1","ok":true})")) << "compact, one line feed";

    const auto second = readFrame();
    ASSERT_TRUE(second) << "the second command of the same read is relayed too";
    EXPECT_EQ(second->value(QStringLiteral("id")).toString(), QStringLiteral("2"));
    EXPECT_EQ(second->value(QStringLiteral("params")).toObject().value(QStringLiteral("text")).toString(),
              QStringLiteral("a\nb"));
    // A reply body arriving in pieces is put together.
    const QByteArray reply = frame(R"({"id":"2","ok":false,"error":"no"})");
    toBrowserInput(reply.left(6));
    QThread::msleep(50);
    toBrowserInput(reply.mid(6));
    EXPECT_EQ(server.readLine(), QByteArray(R"({"error":"no","id":"2","ok":false})"));

    server.write("[1,2]\n"); // not an object: the relay ends
    int code = -1;
    ASSERT_TRUE(finishes(code));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(err.contains("[OstrelBridge] Connected to " + socketPath.toUtf8() + "\n"));
    EXPECT_TRUE(err.contains("[OstrelBridge] Ready - bridging socket <-> Chrome native messaging\n"));
    EXPECT_TRUE(err.contains("[OstrelBridge] -> Chrome: ping\n"));
    EXPECT_TRUE(err.contains("[OstrelBridge] -> Chrome: unknown\n"));
    EXPECT_TRUE(err.contains("[OstrelBridge] Socket closed, exiting\n"));
    out.append(bridge.readAllStandardOutput());
    EXPECT_TRUE(out.isEmpty()) << "standard output carries whole frames only";
}

TEST_F(OstrelBridgeProgramTest, IncomingFramesAreTakenUpToOneByteUnderAMebibyte) {
    struct Case {
        quint32 length;
        bool relayed;
    };
    const Case cases[] = {{1048575, true}, {1048576, false}, {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        BridgeSocketServer server(socketPath);
        out.clear();
        startBridge();
        ASSERT_TRUE(server.accept());
        server.write("{\"id\":\"big\",\"action\":\"snapshot\",\"params\":{}}\n");
        ASSERT_TRUE(readFrame());
        QByteArray body = R"({"id":"big","ok":true,"html":")";
        const QByteArray tail = "\"}";
        if (c.length > quint32(body.size() + tail.size()))
            body.append(QByteArray(c.length - body.size() - tail.size(), 'x'));
        body.append(tail);
        toBrowserInput(frame(c.length == 0 ? QByteArray() : body, c.length));
        if (c.relayed) {
            const auto line = server.readLine(10000);
            ASSERT_TRUE(line);
            EXPECT_EQ(line->size(), qsizetype(c.length));
            // The next command waits for a reply that never comes.
            server.write("{\"id\":\"next\",\"action\":\"ping\",\"params\":{}}\n");
            ASSERT_TRUE(readFrame());
            bridge.closeWriteChannel();
        }
        int code = -1;
        ASSERT_TRUE(finishes(code));
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(err.contains("[OstrelBridge] Chrome stdin closed, exiting\n"));
        if (!c.relayed) {
            EXPECT_EQ(server.readLine(200), std::nullopt);
        }
    }
}

TEST_F(OstrelBridgeProgramTest, CarriesCommandsBetweenTheServerAndTheBrowser) {
    NativeBridgeManager server(socketPath, Clock::shared());
    server.start();
    startBridge();
    ASSERT_TRUE(waitUntil([&] { return server.connectedNow(); }, 15s));
    BrowserCommand command{QStringLiteral("cmd_1_5"), BrowserCommand::Action::findTab, {}};
    command.params.urlPattern = QStringLiteral("*://chat.example/*");
    auto run = startTask([&] { return server.sendCommand(command, 30); });
    const auto relayed = readFrame();
    ASSERT_TRUE(relayed);
    EXPECT_EQ(BrowserCommand::fromJson(*relayed), command);
    toBrowserInput(frame(R"({"id":"cmd_1_5","ok":true,"tabId":12,"url":"https://chat.example/c"})"));
    ASSERT_TRUE(run->waitFinished(15s));
    run->rethrow();
    EXPECT_EQ(run->value->tabId, 12);
    server.stop();
    int code = -1;
    ASSERT_TRUE(finishes(code));
    EXPECT_EQ(code, 0);
}

TEST_F(OstrelBridgeProgramTest, GivesUpWithStatus2WhenTheApplicationIsNotListening) {
    startBridge();
    int code = -1;
    ASSERT_TRUE(finishes(code));
    EXPECT_EQ(code, 2);
    EXPECT_TRUE(err.contains("[OstrelBridge] connect() failed: "));
    EXPECT_TRUE(err.endsWith("[OstrelBridge] App socket unavailable after 10s, exiting\n"));
    EXPECT_TRUE(bridge.readAllStandardOutput().isEmpty());
}
