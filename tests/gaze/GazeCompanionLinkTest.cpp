// The gaze client over real sockets against the stand-in companion, on both paths: the transport
// on its own thread and the older socket on the GUI thread.

#include "gaze/GazeSampleStore.h"
#include "gaze/GazeSidecarClient.h"
#include "runtime/ServiceRegistry.h"
#include "support/gaze/StandInGazeCompanion.h"
#include "support/runtime/TestSupport.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::StandInGazeCompanion;
using test::waitUntil;

ManualClock& manualClock() { return dynamic_cast<ManualClock&>(*ServiceRegistry::instance().get<Clock>()); }

class GazeCompanionLinkTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { makeClient(companion.port()); }
    void TearDown() override {
        client->disconnect();
        client.reset();
        test::drainMain();
    }
    void makeClient(quint16 port) {
        client = std::make_unique<GazeSidecarClient>(
            GazeSidecarClient::Options{QStringLiteral("127.0.0.1"), port, GetParam()});
        client->addListener(QUuid::createUuid(), [this](const StoredGazeSample& s) { delivered.append(s); });
    }
    // Moves the manual clock in steps, letting what the sockets bring in be handled between.
    void advance(std::chrono::milliseconds total) {
        for (auto left = total; left.count() > 0; left -= std::chrono::milliseconds(100)) {
            waitUntil([] { return false; }, std::chrono::milliseconds(5));
            manualClock().advance(std::min(left, std::chrono::milliseconds(100)));
        }
    }
    bool streaming() const { return client->isConnected.get() && delivered.size() >= 3; }

    StandInGazeCompanion companion;
    std::unique_ptr<GazeSidecarClient> client;
    QList<StoredGazeSample> delivered;
};

TEST_P(GazeCompanionLinkTest, ConnectsChecksTheVersionAndStreams) {
    companion.script.points = {{0.25, 0.75}, {0.3, 0.7}};
    client->acquireStream(GazeStreamOwner::testGaze);
    ASSERT_TRUE(waitUntil([&] { return streaming(); }));
    EXPECT_EQ(client->protocolCompatibility.get(), GazeSidecarProtocolCompatibility::compatible(QStringLiteral("0.1")));
    EXPECT_EQ(client->gazeAppVersion.get(), "1.4.2");
    EXPECT_EQ(client->modelIdentifier, "standin-gaze");
    EXPECT_EQ(client->lastStatus.get(), "tracking");
    EXPECT_EQ(delivered.first().screenNorm, (CGPoint{0.25, 0.75}));
    EXPECT_EQ(delivered.first().accuracyPx, 40.0);
    EXPECT_EQ(delivered.first().generation, client->connectionGeneration());
    EXPECT_GE(GazeSampleStore::shared().count(), 3);
    // The greeting queued at the request and the one at ready.
    EXPECT_EQ(companion.countReceived(QStringLiteral("hello")), 2);
    EXPECT_EQ(companion.countReceived(QStringLiteral("command"), QStringLiteral("start_streaming")), 2);

    client->releaseStream(GazeStreamOwner::testGaze);
    EXPECT_TRUE(waitUntil([&] { return !companion.isStreaming(); }));
}

TEST_P(GazeCompanionLinkTest, AnotherProtocolVersionIsSilenced) {
    companion.script.protocolVersion = QStringLiteral("0.2");
    client->acquireStream(GazeStreamOwner::quickAnswer);
    ASSERT_TRUE(waitUntil([&] { return client->lastStatus.get() == QLatin1String("incompatible_protocol"); }));
    EXPECT_TRUE(client->streamOwners().empty());
    EXPECT_TRUE(waitUntil([&] { return companion.countReceived("command", "stop_streaming") >= 1; }));
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(delivered.isEmpty());
    EXPECT_TRUE(client->isConnected.get()); // still connected, pinging
}

TEST_P(GazeCompanionLinkTest, ALostPongAndADroppedStreamReconnect) {
    client->acquireStream(GazeStreamOwner::dictalineDelivery);
    ASSERT_TRUE(waitUntil([&] { return streaming(); }));
    companion.stall();
    advance(std::chrono::milliseconds(6000));
    EXPECT_TRUE(client->isConnected.get());
    advance(std::chrono::milliseconds(2000)); // the tick at 8 s finds no pong for 8 s
    EXPECT_FALSE(client->isConnected.get());
    EXPECT_TRUE(waitUntil([&] { return !companion.hasClient(); }));
    advance(GazeSidecarClient::ownedReconnectDelay);
    ASSERT_TRUE(waitUntil([&] { return companion.connections() == 2 && client->isConnected.get(); }));

    delivered.clear();
    ASSERT_TRUE(waitUntil([&] { return streaming(); }));
    companion.dropClient();
    ASSERT_TRUE(waitUntil([&] { return !client->isConnected.get(); }));
    EXPECT_TRUE(client->isReconnectPending());
    advance(GazeSidecarClient::ownedReconnectDelay);
    EXPECT_TRUE(waitUntil([&] { return companion.connections() == 3 && client->isConnected.get(); }));
}

TEST_P(GazeCompanionLinkTest, ARefusedLinkRetriesUntilTheCompanionListens) {
    companion.stopListening();
    client->connect();
    ASSERT_TRUE(waitUntil([&] { return client->isReconnectPending(); }));
    EXPECT_EQ(client->lastStatus.get(), "disconnected");
    ASSERT_TRUE(companion.listenAgain());
    advance(std::chrono::milliseconds(2900));
    EXPECT_EQ(companion.connections(), 0);
    advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(waitUntil([&] { return client->isConnected.get() && companion.connections() == 1; }));
}

TEST_P(GazeCompanionLinkTest, AnEndpointChangeMovesEveryOwnerToTheNewCompanion) {
    client->acquireStream(GazeStreamOwner::testGaze);
    ASSERT_TRUE(waitUntil([&] { return streaming(); }));
    StandInGazeCompanion other;
    client->updateEndpoint(QStringLiteral("127.0.0.1"), other.port());
    ASSERT_TRUE(waitUntil([&] { return other.isStreaming() && client->isConnected.get(); }));
    EXPECT_TRUE(waitUntil([&] { return !companion.hasClient(); }));
    EXPECT_EQ(client->streamOwners(), std::set{GazeStreamOwner::testGaze});
    delivered.clear();
    EXPECT_TRUE(waitUntil([&] { return delivered.size() >= 2; }));
}

TEST_P(GazeCompanionLinkTest, AnEndlessLineIsDroppedAndTheLinkReconnects) {
    client->acquireStream(GazeStreamOwner::testGaze);
    ASSERT_TRUE(waitUntil([&] { return streaming(); }));
    companion.stall();
    const QByteArray block(64 * 1024, 'x');
    for (int i = 0; i < 17; ++i) companion.sendBytes(block); // past 1 MiB without a line feed
    ASSERT_TRUE(waitUntil([&] { return !client->isConnected.get(); }));
    advance(GazeSidecarClient::ownedReconnectDelay);
    EXPECT_TRUE(waitUntil([&] { return companion.connections() == 2 && client->isConnected.get(); }));
}

INSTANTIATE_TEST_SUITE_P(Paths, GazeCompanionLinkTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Transport" : "OlderPath"; });

} // namespace
} // namespace ostrel
