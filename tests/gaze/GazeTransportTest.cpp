#include "gaze/GazeTransport.h"

#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "support/gaze/StandInGazeCompanion.h"
#include "support/runtime/TestSupport.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::StandInGazeCompanion;
using test::waitUntil;

ManualClock& manualClock() { return dynamic_cast<ManualClock&>(*ServiceRegistry::instance().get<Clock>()); }
quint64 uptime() { return quint64(Clock::shared().uptime().count()); }

// A transport against the stand-in companion, recording every callback.
class GazeTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        companion.script.sampleHz = 0;
        transport = std::make_unique<GazeTransport>(store, epochs,
                                                    GazeLink::Callbacks{
                                                        [this](const GazeConnectionState& s, quint64 g) {
                                                            states.append({s, g});
                                                        },
                                                        [this](quint64 g) { ended.append(g); },
                                                        [this](const GazeTransportEnvelope& e) { envelopes.append(e); },
                                                        [this](const GazeWindowChange& c) { changes.append(c); },
                                                        [this](const GazeReceiveTelemetry& t) { telemetry.append(t); },
                                                    },
                                                    cap);
    }
    void TearDown() override {
        transport.reset();
        test::drainMain(); // what the transport posted reaches this fixture, not the next test's
    }

    bool isReady(quint64 generation) const {
        for (const auto& [state, g] : states)
            if (state.kind == GazeConnectionState::Kind::ready && g == generation) return true;
        return false;
    }
    void open(quint64 generation = 1) {
        transport->connect(QStringLiteral("127.0.0.1"), companion.port(), generation);
        ASSERT_TRUE(waitUntil([&] { return isReady(generation) && companion.hasClient(); }));
    }
    void sendAndWait(const QByteArray& bytes, qsizetype envelopeCount) {
        companion.sendBytes(bytes);
        ASSERT_TRUE(waitUntil([&] { return envelopes.size() >= envelopeCount; })) << bytes.constData();
    }

    qsizetype cap = GazeLineBuffer::defaultCap;
    std::shared_ptr<GazeSampleStore> store = std::make_shared<GazeSampleStore>();
    std::shared_ptr<GazeWindowEpochTimeline> epochs = std::make_shared<GazeWindowEpochTimeline>();
    StandInGazeCompanion companion;
    QList<std::pair<GazeConnectionState, quint64>> states;
    QList<quint64> ended;
    QList<GazeTransportEnvelope> envelopes;
    QList<GazeWindowChange> changes;
    QList<GazeReceiveTelemetry> telemetry;
    std::unique_ptr<GazeTransport> transport;
};

TEST_F(GazeTransportTest, FramesDecodesStampsAndStoresTheLines) {
    open();
    // Two messages in one chunk share the chunk's time; the bad ones in between are dropped.
    sendAndWait("{\"type\":\"gaze\",\"x\":0.2,\"y\":0.3,\"seq\":1}\n\n{\"type\":\"gaze\",\"x\":\"0.2\",\"y\":1}\n"
                "{\"type\":\"gaze\",\"seq\":-1}\nnot json\n{\"type\":\"pong\"}\n",
                2);
    test::drainMain();
    ASSERT_EQ(envelopes.size(), 2);
    EXPECT_EQ(envelopes[0].receivedAtUptime, envelopes[1].receivedAtUptime);
    ASSERT_TRUE(envelopes[0].stored);
    EXPECT_EQ(envelopes[0].stored->screenNorm, (CGPoint{0.2, 0.3}));
    EXPECT_EQ(envelopes[0].stored->generation, 1u);
    EXPECT_EQ(envelopes[0].seq, 1u);
    EXPECT_TRUE(envelopes[0].stored->isStale); // no epoch published
    EXPECT_FALSE(envelopes[1].stored);
    EXPECT_EQ(store->count(), 1);

    // A "gaze" line without "y" is handed over but stores and binds nothing.
    sendAndWait("{\"type\":\"gaze\",\"x\":0.2}\n", 3);
    EXPECT_FALSE(envelopes[2].stored);
    EXPECT_EQ(store->count(), 1);

    // A line split across writes, and a character split inside it, arrive whole and once.
    const QByteArray line = QStringLiteral("{\"type\":\"status\",\"state\":\"Blickverfolgung läuft ✓\"}\n").toUtf8();
    const qsizetype cut = line.indexOf("\xc3") + 1; // inside the two bytes of "ä"
    companion.sendBytes(line.left(cut));
    waitUntil([] { return false; }, std::chrono::milliseconds(50)); // read apart, most likely
    sendAndWait(line.mid(cut), 4);
    EXPECT_EQ(envelopes[3].message.state, QStringLiteral("Blickverfolgung läuft ✓"));

    // A CR LF ending does not end the line: the next line joins it, and the two do not decode.
    companion.sendBytes("{\"type\":\"pong\"}\r\n{\"type\":\"status\",\"state\":\"joined\"}\n");
    sendAndWait("{\"type\":\"status\",\"state\":\"marker\"}\n", 5);
    test::drainMain();
    EXPECT_EQ(envelopes.size(), 5);
    EXPECT_EQ(envelopes[4].message.state, "marker");
}

TEST_F(GazeTransportTest, AnEndlessLineIsDroppedAndEndsTheReceive) {
    cap = 4096;
    SetUp();
    open();
    companion.sendBytes(QByteArray(3000, 'x'));
    companion.sendBytes(QByteArray(3000, 'y'));
    ASSERT_TRUE(waitUntil([&] { return ended.size() == 1; }));
    EXPECT_EQ(ended.first(), 1u);
    EXPECT_TRUE(waitUntil([&] { return !companion.hasClient(); }));
    EXPECT_TRUE(envelopes.isEmpty());
}

TEST_F(GazeTransportTest, ReportsWindowChangesAndRollsUpTelemetry) {
    open();
    const CGRect screen(0, 0, 1000, 1000);
    epochs->publish(1, uptime(), uptime(), QStringLiteral("A"), CGRect(0, 0, 500, 1000), screen);
    sendAndWait(R"({"type":"gaze","x":0.1,"y":0.1,"seq":1})"
                "\n",
                1); // binds A, opens the window
    sendAndWait(R"({"type":"gaze","x":0.1,"y":0.1,"seq":2})"
                "\n"
                R"({"type":"gaze","x":0.1,"y":0.1,"seq":5})"
                "\n",
                3);
    manualClock().advance(std::chrono::milliseconds(500));
    epochs->publish(1, uptime(), uptime(), QStringLiteral("B"), CGRect(500, 0, 500, 1000), screen);
    sendAndWait(R"({"type":"gaze","x":0.9,"y":0.1,"seq":9})"
                "\n",
                4);
    test::drainMain();
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0].fromWindowKey, "A");
    EXPECT_EQ(changes[0].toWindowKey, "B");
    EXPECT_TRUE(telemetry.isEmpty());

    // 1 s after the window opened the roll-up comes, with the gaps 2->5 and 5->9.
    manualClock().advance(std::chrono::milliseconds(500));
    sendAndWait(R"({"type":"gaze","x":0.9,"y":0.1,"seq":10})"
                "\n",
                5);
    test::drainMain();
    ASSERT_EQ(telemetry.size(), 1);
    EXPECT_EQ(telemetry[0].samples, 5);
    EXPECT_EQ(telemetry[0].seqGaps, 2);
    EXPECT_EQ(telemetry[0].seqGapTotal, 5u);
    EXPECT_EQ(telemetry[0].epochStale, 0);
    EXPECT_EQ(telemetry[0].generation, 1u);

    // A smaller number is a restart, not a gap; 1.1 s on, the epoch is stale and the key absent.
    manualClock().advance(std::chrono::milliseconds(1100));
    sendAndWait(R"({"type":"gaze","x":0.9,"y":0.1,"seq":3})"
                "\n",
                6);
    test::drainMain();
    ASSERT_EQ(telemetry.size(), 2);
    EXPECT_EQ(telemetry[1].samples, 1);
    EXPECT_EQ(telemetry[1].seqGaps, 0);
    EXPECT_EQ(telemetry[1].epochStale, 1);
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes[1].fromWindowKey, "B");
    EXPECT_FALSE(changes[1].toWindowKey);

    // After a disconnect the first sample only binds again. The companion has to have seen the
    // old connection go, or the sample could be written to it.
    transport->disconnect();
    ASSERT_TRUE(waitUntil([&] { return !companion.hasClient(); }));
    open(5);
    sendAndWait(R"({"type":"gaze","x":0.1,"y":0.1})"
                "\n",
                7);
    test::drainMain();
    EXPECT_EQ(changes.size(), 2);
    EXPECT_EQ(envelopes.last().generation, 5u);
}

TEST_F(GazeTransportTest, SendsOnlyUnderTheCurrentGeneration) {
    open(3);
    transport->send(QStringLiteral(R"({"type":"ping","t":1})"), 3);
    transport->send(QStringLiteral(R"({"type":"ping","t":2})"), 2);
    ASSERT_TRUE(waitUntil([&] { return companion.received().size() == 1; }));
    EXPECT_EQ(companion.received().first(), R"({"type":"ping","t":1})");

    const int connections = companion.connections();
    transport->disconnect();
    transport->send(QStringLiteral(R"({"type":"ping","t":3})"), 3);
    transport->send(QStringLiteral(R"({"type":"ping","t":4})"), 4);
    EXPECT_TRUE(waitUntil([&] { return !companion.hasClient(); }));
    transport->waitUntilIdle();
    test::drainMain();
    EXPECT_EQ(companion.received().size(), 1);
    EXPECT_EQ(companion.connections(), connections);
    // The dropped connection's end is not reported: its generation is gone.
    EXPECT_TRUE(ended.isEmpty());
}

TEST_F(GazeTransportTest, ARefusedConnectionWaitsWithTheRefusal) {
    companion.stopListening();
    transport->connect(QStringLiteral("127.0.0.1"), companion.port(), 1);
    ASSERT_TRUE(waitUntil([&] { return states.size() >= 2; }));
    EXPECT_EQ(states.first().first.kind, GazeConnectionState::Kind::preparing);
    EXPECT_EQ(states.last().first.kind, GazeConnectionState::Kind::waiting);
    EXPECT_EQ(states.last().first.posixError, ECONNREFUSED);
}

} // namespace
} // namespace ostrel
