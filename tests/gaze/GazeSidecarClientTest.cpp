#include "gaze/GazeSidecarClient.h"

#include "gaze/GazeSampleStore.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"
#include "support/gaze/ScriptedGazeLink.h"
#include "support/runtime/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Compat = GazeSidecarProtocolCompatibility;
using test::scriptedGazeLink;

ManualClock& manualClock() { return dynamic_cast<ManualClock&>(*ServiceRegistry::instance().get<Clock>()); }

// The shared client on its scripted link (it opens at once and answers hellos with 0.1).
class GazeSidecarClientTest : public ::testing::Test {
protected:
    GazeSidecarClient& client = GazeSidecarClient::shared();
    QList<StoredGazeSample> delivered;

    void SetUp() override {
        client.onGaze = [this](const StoredGazeSample& s) { delivered.append(s); };
    }
    static int sent(const QString& type, const QString& name = {}) {
        int n = 0;
        for (const QString& line : scriptedGazeLink().sent()) {
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
            if (o.value(QLatin1String("type")).toString() == type &&
                (name.isEmpty() || o.value(QLatin1String("name")).toString() == name))
                ++n;
        }
        return n;
    }
    static SidecarMessage message(const char* line) { return *SidecarMessage::decode(QByteArray(line)); }
};

TEST_F(GazeSidecarClientTest, ProtocolVersionsAreEvaluatedTrimmed) {
    const struct {
        std::optional<QString> version;
        Compat result;
    } cases[] = {
        {std::nullopt, Compat::legacyPreview()},
        {QStringLiteral(" \n"), Compat::legacyPreview()},
        {QStringLiteral(" 0.1 "), Compat::compatible(QStringLiteral("0.1"))},
        {QStringLiteral("0.2"), Compat::incompatible(QStringLiteral("0.2"))},
        {QString(100, QLatin1Char('9')), Compat::incompatible(QString(64, QLatin1Char('9')))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Compat::evaluate(c.version), c.result) << c.version.value_or("none").toStdString();
}

TEST_F(GazeSidecarClientTest, StreamOwnersShareOneStartAndTheLastReleaseStops) {
    client.acquireStream(GazeStreamOwner::dictalineDelivery);
    client.acquireStream(GazeStreamOwner::testGaze);
    test::drainMain();
    EXPECT_TRUE(client.isConnected.get());
    EXPECT_EQ(client.protocolCompatibility.get(), Compat::compatible(QStringLiteral("0.1")));
    EXPECT_TRUE(client.isStreamRequested.get());
    // The request and the ready each greet; start_streaming follows the first owner and the ready.
    EXPECT_EQ(sent("command", "start_streaming"), 2);
    EXPECT_EQ(sent("hello"), 3);

    scriptedGazeLink().gaze({0.4, 0.6});
    test::drainMain();
    ASSERT_EQ(delivered.size(), 1);
    EXPECT_TRUE(client.lastSampleAt.get());
    EXPECT_EQ(client.lastStatus.get(), "tracking");

    client.releaseStream(GazeStreamOwner::testGaze);
    client.releaseStream(GazeStreamOwner::quickAnswer); // not held
    EXPECT_EQ(sent("command", "stop_streaming"), 0);
    client.releaseStream(GazeStreamOwner::dictalineDelivery);
    EXPECT_EQ(sent("command", "stop_streaming"), 1);
    EXPECT_FALSE(client.lastSampleAt.get());
    EXPECT_FALSE(client.isStreamRequested.get());
    EXPECT_TRUE(client.isConnected.get()); // the link stays, pinging

    // Samples without an owner are stored, not delivered.
    scriptedGazeLink().gaze({0.4, 0.6});
    test::drainMain();
    EXPECT_EQ(delivered.size(), 1);
    EXPECT_EQ(GazeSampleStore::shared().count(), 2);

    client.acquireStream(GazeStreamOwner::quickAnswer);
    client.disconnect();
    EXPECT_EQ(sent("command", "stop_streaming"), 1); // none on disconnect
    EXPECT_FALSE(client.isConnected.get());
    EXPECT_EQ(client.lastStatus.get(), "disconnected");
    EXPECT_TRUE(client.streamOwners().empty());
}

TEST_F(GazeSidecarClientTest, TheGazeSourceOffOpensNothingAndDropsEveryOwner) {
    client.acquireStream(GazeStreamOwner::dictalineDelivery);
    test::drainMain();
    const int connects = scriptedGazeLink().connects();
    const qsizetype lines = scriptedGazeLink().sent().size();
    UserDefaults::standard().setString("gaze.source", "off");
    client.acquireStream(GazeStreamOwner::testGaze);
    client.connect();
    test::drainMain();
    EXPECT_EQ(scriptedGazeLink().connects(), connects);
    EXPECT_EQ(scriptedGazeLink().sent().size(), lines);
    EXPECT_TRUE(client.streamOwners().empty());
    EXPECT_FALSE(client.isConnected.get());
    EXPECT_EQ(client.lastStatus.get(), "off");
}

TEST_F(GazeSidecarClientTest, SamplesFlowOnlyAfterACompatibleOrPreviewHello) {
    const struct {
        std::optional<QString> version;
        bool flows;
        const char* status;
    } cases[] = {
        {std::nullopt, false, "ready"}, // no hello_ack at all: still awaiting it
        {QStringLiteral(""), true, "ready"},
        {QStringLiteral("0.1"), true, "ready"},
        {QStringLiteral("0.2"), false, "incompatible_protocol"},
    };
    for (const auto& c : cases) {
        client.connect(); // creates the link
        scriptedGazeLink().helloAckVersion = c.version.value_or(QStringLiteral("unused"));
        if (!c.version) scriptedGazeLink().helloAckVersion.reset();
        client.disconnect();
        delivered.clear();
        client.acquireStream(GazeStreamOwner::testGaze);
        test::drainMain();
        const int before = GazeSampleStore::shared().count();
        scriptedGazeLink().gaze({0.5, 0.5});
        test::drainMain();
        EXPECT_EQ(GazeSampleStore::shared().count(), before + 1) << c.status; // stored either way
        EXPECT_EQ(delivered.size(), c.flows ? 1 : 0) << c.version.value_or("none").toStdString();
        EXPECT_EQ(client.lastSampleAt.get().has_value(), c.flows);
        if (!c.flows) {
            EXPECT_EQ(client.lastStatus.get(), c.status);
        }
        if (QLatin1String(c.status) == QLatin1String("incompatible_protocol")) {
            EXPECT_TRUE(client.streamOwners().empty());
            EXPECT_GE(sent("command", "stop_streaming"), 1);
            EXPECT_TRUE(client.isConnected.get());
        }
    }
}

TEST_F(GazeSidecarClientTest, CompanionMessagesSetStatusIdentityAndPong) {
    client.connect();
    test::drainMain();
    scriptedGazeLink().message(message(R"({"type":"status"})"));
    test::drainMain();
    EXPECT_EQ(client.lastStatus.get(), "unknown");
    scriptedGazeLink().message(message(R"({"type":"status","state":"calibrating"})"));
    scriptedGazeLink().message(message(
        R"({"type":"hello_ack","protocol_version":"0.1","sidecar_version":"2.0","model_id":"m1","status":"warm"})"));
    test::drainMain();
    EXPECT_EQ(client.gazeAppVersion.get(), "2.0");
    EXPECT_EQ(client.modelIdentifier, "m1");
    EXPECT_EQ(client.lastStatus.get(), "warm");
    scriptedGazeLink().message(message(R"({"type":"hello_ack","protocol_version":"0.1","sidecarVersion":"3"})"));
    test::drainMain();
    EXPECT_EQ(client.gazeAppVersion.get(), "3");
    EXPECT_FALSE(client.modelIdentifier);
}

TEST_F(GazeSidecarClientTest, APingTimeOutReconnectsAndIsReceivingGazeLastsOneSecond) {
    client.acquireStream(GazeStreamOwner::testGaze);
    test::drainMain();
    scriptedGazeLink().gaze({0.5, 0.5});
    test::drainMain();
    EXPECT_TRUE(client.isReceivingGaze());
    manualClock().advance(std::chrono::milliseconds(999));
    EXPECT_TRUE(client.isReceivingGaze());
    manualClock().advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(client.isReceivingGaze());

    // Pings at 2, 4 and 6 s; the companion's last word was the hello_ack at 0.
    const int connects = scriptedGazeLink().connects();
    manualClock().advance(std::chrono::milliseconds(5000));
    EXPECT_EQ(sent("ping"), 3);
    EXPECT_TRUE(client.isConnected.get());
    manualClock().advance(std::chrono::seconds(2)); // 8 s: more than 6 s without a pong
    EXPECT_EQ(sent("ping"), 3);
    EXPECT_FALSE(client.isConnected.get());
    EXPECT_TRUE(client.isReconnectPending());
    manualClock().advance(GazeSidecarClient::ownedReconnectDelay);
    EXPECT_EQ(scriptedGazeLink().connects(), connects + 1);
    EXPECT_TRUE(client.isConnected.get());
    EXPECT_EQ(client.streamOwners(), std::set{GazeStreamOwner::testGaze});

    // A pong keeps it alive.
    for (int i = 0; i < 5; ++i) {
        manualClock().advance(std::chrono::seconds(2));
        scriptedGazeLink().message(message(R"({"type":"pong"})"));
        test::drainMain();
    }
    EXPECT_TRUE(client.isConnected.get());
    EXPECT_EQ(scriptedGazeLink().connects(), connects + 1);
}

TEST_F(GazeSidecarClientTest, ReconnectsBackOffWhileRequestedAndRetryFastWhileOwned) {
    client.connect();
    test::drainMain();
    scriptedGazeLink().opensAtOnce = false;
    const auto failAndMeasure = [&] {
        scriptedGazeLink().state(GazeConnectionState::Kind::failed);
        test::drainMain();
        const int connects = scriptedGazeLink().connects();
        int waitedMs = 0;
        while (scriptedGazeLink().connects() == connects && waitedMs < 40000) {
            manualClock().advance(std::chrono::milliseconds(100));
            waitedMs += 100;
        }
        return waitedMs;
    };
    QList<int> delays;
    for (int i = 0; i < 6; ++i) delays << failAndMeasure();
    EXPECT_EQ(delays, (QList<int>{3000, 6000, 12000, 24000, 30000, 30000}));

    // One ready resets the steps.
    scriptedGazeLink().state(GazeConnectionState::Kind::ready);
    test::drainMain();
    EXPECT_EQ(failAndMeasure(), 3000);

    // A refusal while waiting retries too; other waiting errors are left alone.
    scriptedGazeLink().state(GazeConnectionState::Kind::waiting, ENETUNREACH);
    test::drainMain();
    EXPECT_FALSE(client.isReconnectPending());

    client.acquireStream(GazeStreamOwner::quickAnswer);
    scriptedGazeLink().state(GazeConnectionState::Kind::waiting, ECONNREFUSED);
    test::drainMain();
    const int connects = scriptedGazeLink().connects();
    manualClock().advance(std::chrono::milliseconds(799));
    EXPECT_EQ(scriptedGazeLink().connects(), connects);
    manualClock().advance(std::chrono::milliseconds(1));
    EXPECT_EQ(scriptedGazeLink().connects(), connects + 1);

    // A late state of an older connection changes nothing.
    scriptedGazeLink().state(GazeConnectionState::Kind::ready);
    client.disconnect();
    test::drainMain();
    EXPECT_FALSE(client.isConnected.get());
    EXPECT_FALSE(client.isReconnectPending());
    manualClock().advance(std::chrono::seconds(60));
    EXPECT_EQ(scriptedGazeLink().connects(), connects + 1);
}

TEST_F(GazeSidecarClientTest, TheEndpointChangesOnlyForUsableNewValues) {
    client.acquireStream(GazeStreamOwner::testGaze);
    test::drainMain();
    const int connects = scriptedGazeLink().connects();
    client.updateEndpoint(QStringLiteral("  "), 9000);
    client.updateEndpoint(QStringLiteral("127.0.0.1"), 0);
    EXPECT_FALSE(UserDefaults::standard().object("gaze.device.host"));
    client.updateEndpoint(QStringLiteral(" 127.0.0.1\n"), 8765);
    EXPECT_EQ(UserDefaults::standard().stringForKey("gaze.device.host"), "127.0.0.1");
    EXPECT_EQ(UserDefaults::standard().integerForKey("gaze.device.port"), 8765);
    EXPECT_EQ(scriptedGazeLink().connects(), connects);

    const int starts = sent("command", "start_streaming");
    client.updateEndpoint(QStringLiteral("localhost"), 9100);
    test::drainMain();
    EXPECT_EQ(scriptedGazeLink().connects(), connects + 1);
    EXPECT_EQ(scriptedGazeLink().lastHost, "localhost");
    EXPECT_EQ(scriptedGazeLink().lastPort, 9100);
    EXPECT_EQ(client.streamOwners(), std::set{GazeStreamOwner::testGaze});
    // One start for the re-acquired owner, one at the new ready.
    EXPECT_EQ(sent("command", "start_streaming"), starts + 2);

    // The next client reads the stored endpoint.
    const GazeSidecarClient::Options options = GazeSidecarClient::Options::fromDefaults();
    EXPECT_EQ(options.host, "localhost");
    EXPECT_EQ(options.port, 9100);
    EXPECT_TRUE(options.runtimeIsolation);
}

} // namespace
} // namespace ostrel
