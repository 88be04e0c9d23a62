// Gaze sample intake at 120 Hz: the transport queue's part (decode, stamp, store) and the GUI
// thread's part (the client's hand-over to a listener that reads the store and posts to the
// bubble's mailbox), then the store's nearest and range queries over a full 8192-sample ring.

#include "gaze/GazeBubbleMailbox.h"
#include "gaze/GazeSampleStore.h"
#include "gaze/GazeSidecarClient.h"
#include "gaze/SidecarMessage.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace ostrel;

namespace {

constexpr quint64 kSecond = 1'000'000'000;
constexpr quint64 kStep120Hz = kSecond / 120;

QByteArray gazeLine(quint64 seq) {
    const double x = 0.3 + 0.0001 * double(seq % 1000), y = 0.6 - 0.0001 * double(seq % 700);
    return QStringLiteral(R"({"type":"gaze","x":%1,"y":%2,"status":"tracking","accuracy_px":38.5,"t":%3,"seq":%4})")
        .arg(x, 0, 'f', 5)
        .arg(y, 0, 'f', 5)
        .arg(double(seq) / 120.0, 0, 'f', 4)
        .arg(seq)
        .toUtf8();
}

// A new epoch each second, as the attention side publishes them while a turn lasts.
void publishIfDue(GazeWindowEpochTimeline& epochs, quint64 now, quint64& lastPublished) {
    if (now - lastPublished < kSecond && lastPublished != 0) return;
    lastPublished = now;
    epochs.publish(1, now, kSecond, QStringLiteral("com.example.app|42|Report|no-url"), CGRect(100, 80, 1280, 800),
                   CGRect(0, 0, 1728, 1117));
}

void BM_TransportIntakePerSample(benchmark::State& state) {
    GazeSampleStore store;
    GazeWindowEpochTimeline epochs;
    quint64 seq = 0, now = kSecond, lastPublished = 0;
    std::vector<QByteArray> lines;
    for (quint64 i = 0; i < 7200; ++i) lines.push_back(gazeLine(i)); // 60 s at 120 Hz
    for (auto _ : state) {
        const QByteArray& line = lines[seq % lines.size()];
        publishIfDue(epochs, now, lastPublished);
        const QByteArray text = QString::fromUtf8(line).toUtf8();
        const std::optional<SidecarMessage> m = SidecarMessage::decode(text);
        const StoredGazeSample s =
            StoredGazeSample::make(*m->x, *m->y, m->status, m->accuracy_px, m->seq, 1, now, epochs);
        store.append(s);
        ++seq;
        now += kStep120Hz;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TransportIntakePerSample);

// The GUI thread's share: the envelope reaches the client, which delivers it to a listener shaped
// like the gaze-directed delivery's (a tracking count over the store and a mailbox post).
void BM_GuiThreadSharePerSample(benchmark::State& state) {
    GazeLink::Callbacks callbacks;
    struct NullLink final : GazeLink {
        void connect(const QString&, quint16, quint64) override {}
        void disconnect() override {}
        void send(const QString&, quint64) override {}
    };
    auto client = std::make_unique<GazeSidecarClient>(
        GazeSidecarClient::Options{}, [&](GazeLink::Callbacks c, std::shared_ptr<GazeWindowEpochTimeline>) {
            callbacks = std::move(c);
            return std::make_unique<NullLink>();
        });
    client->acquireStream(GazeStreamOwner::dictalineDelivery);
    const quint64 generation = client->connectionGeneration();
    callbacks.onState(GazeConnectionState::of(GazeConnectionState::Kind::ready), generation);
    callbacks.onMessage(
        {*SidecarMessage::decode(R"({"type":"hello_ack","protocol_version":"0.1"})"), generation, 0, {}, {}, {}});
    GazeSampleStore& store = GazeSampleStore::shared();
    GazeBubbleMailbox mailbox;
    client->addListener(QUuid::createUuid(), [&](const StoredGazeSample& s) {
        benchmark::DoNotOptimize(
            store.trackingSampleCount({s.generation, std::nullopt, std::nullopt, std::nullopt}, 3));
        if (mailbox.post({s.screenNorm.x, s.screenNorm.y, s.accuracyPx, s.receivedAtUptime})) mailbox.take();
    });
    GazeWindowEpochTimeline epochs;
    quint64 seq = 0, now = kSecond, lastPublished = 0;
    const SidecarMessage message = *SidecarMessage::decode(gazeLine(1));
    for (auto _ : state) {
        state.PauseTiming();
        publishIfDue(epochs, now, lastPublished);
        StoredGazeSample s = StoredGazeSample::make(*message.x, *message.y, message.status, message.accuracy_px, seq,
                                                    generation, now, epochs);
        store.append(s);
        GazeTransportEnvelope envelope{message, generation, now, seq, message.t, std::move(s)};
        ++seq;
        now += kStep120Hz;
        state.ResumeTiming();
        callbacks.onMessage(envelope);
    }
    state.SetItemsProcessed(state.iterations());
    client->disconnect();
}
BENCHMARK(BM_GuiThreadSharePerSample);

// A full ring: 8192 samples at 140 Hz stay within the 60 s the store keeps.
std::unique_ptr<GazeSampleStore> fullStore() {
    auto store = std::make_unique<GazeSampleStore>();
    GazeWindowEpochTimeline epochs;
    quint64 lastPublished = 0;
    for (quint64 i = 0; i < quint64(GazeSampleStore::capacity); ++i) {
        const quint64 now = kSecond + i * (kSecond / 140);
        publishIfDue(epochs, now, lastPublished);
        store->append(StoredGazeSample::make(0.5, 0.5, std::nullopt, 40.0, i, 1, now, epochs));
    }
    return store;
}

void BM_StoreNearestSample(benchmark::State& state) {
    const auto store = fullStore();
    const GazeSampleFilter filter{1, std::nullopt, std::nullopt, 1};
    double t = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store->nearestSample(t, 0.05, filter));
        t = t > 58 ? 0 : t + 0.37;
    }
}
BENCHMARK(BM_StoreNearestSample);

void BM_StoreHalfSecondRange(benchmark::State& state) {
    const auto store = fullStore();
    const GazeSampleFilter filter{1, std::nullopt, std::nullopt, 1};
    double t = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store->samples(t, t + 0.5, filter));
        t = t > 58 ? 0 : t + 0.37;
    }
}
BENCHMARK(BM_StoreHalfSecondRange);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Settings and logs of the client go to a folder of the run, never the user's.
    QTemporaryDir root;
    AppPaths::setTestRoot(root.path());
    ServiceRegistry::instance().install<Clock>(std::make_shared<SystemClock>());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ServiceRegistry::instance().reset();
    return 0;
}
