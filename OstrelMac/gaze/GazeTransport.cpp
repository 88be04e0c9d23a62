#include "gaze/GazeTransport.h"

#include "runtime/Clock.h"
#include "runtime/Executor.h"
#include "runtime/SerialQueue.h"

#include <QTcpSocket>
#include <cerrno>

namespace ostrel {

namespace {

quint64 uptimeNow() { return quint64(Clock::shared().uptime().count()); }

void postToMain(std::function<void()> fn) {
    if (auto main = Executor::main()) main->post(std::move(fn));
}

} // namespace

struct GazeTransport::Worker {
    Worker(std::shared_ptr<GazeSampleStore> s, std::shared_ptr<GazeWindowEpochTimeline> e, Callbacks c, qsizetype cap)
        : store(std::move(s)), epochs(std::move(e)), callbacks(std::move(c)), buffer(cap) {}

    const std::shared_ptr<GazeSampleStore> store;
    std::shared_ptr<GazeWindowEpochTimeline> epochs;
    const Callbacks callbacks;

    QTcpSocket* socket = nullptr;
    QByteArray pendingWrites; // lines sent while the connection was still opening
    GazeLineBuffer buffer;
    quint64 generation = 0;
    bool receiveEnded = false;
    std::optional<QString> lastBoundWindowKey;
    bool hasBoundAnyWindow = false;
    std::optional<quint64> lastSeq;
    int telemetrySamples = 0;
    int telemetrySeqGaps = 0;
    quint64 telemetrySeqGapTotal = 0;
    double telemetryReceiveHalfMsSum = 0;
    double telemetryReceiveHalfMsMax = 0;
    int telemetryEpochStale = 0;
    quint64 telemetryLastEmitUptime = 0;

    void postState(GazeConnectionState state, quint64 gen) {
        if (!callbacks.onState) return;
        postToMain([cb = callbacks.onState, state = std::move(state), gen] { cb(state, gen); });
    }

    void postReceiveEnded(quint64 gen) {
        if (std::exchange(receiveEnded, true)) return;
        if (callbacks.onReceiveEnded) postToMain([cb = callbacks.onReceiveEnded, gen] { cb(gen); });
    }

    void dropSocket() {
        pendingWrites.clear();
        if (!socket) return;
        QTcpSocket* s = std::exchange(socket, nullptr);
        QObject::disconnect(s, nullptr, nullptr, nullptr);
        s->abort();
        // It may be dropped from inside one of its own signals.
        s->deleteLater();
    }

    void resetTelemetry() {
        telemetrySamples = telemetrySeqGaps = telemetryEpochStale = 0;
        telemetrySeqGapTotal = 0;
        telemetryReceiveHalfMsSum = telemetryReceiveHalfMsMax = 0;
    }

    void connect(const QString& host, quint16 port, quint64 gen) {
        dropSocket();
        buffer.clear();
        generation = gen;
        receiveEnded = false;
        auto* s = new QTcpSocket();
        socket = s;
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QObject::connect(s, &QAbstractSocket::connected, s, [this, s, gen] {
            if (gen != generation || s != socket) return;
            if (!pendingWrites.isEmpty()) s->write(std::exchange(pendingWrites, {}));
            postState(GazeConnectionState::of(GazeConnectionState::Kind::ready), gen);
        });
        QObject::connect(s, &QIODevice::readyRead, s, [this, gen] { readAvailable(gen); });
        QObject::connect(s, &QAbstractSocket::errorOccurred, s, [this, s, gen](QAbstractSocket::SocketError error) {
            if (gen != generation || s != socket) return;
            if (s->state() == QAbstractSocket::ConnectedState || error == QAbstractSocket::RemoteHostClosedError) {
                readAvailable(gen); // what came before the end
                if (gen == generation) postReceiveEnded(gen);
                return;
            }
            GazeConnectionState state;
            if (error == QAbstractSocket::ConnectionRefusedError) {
                state.kind = GazeConnectionState::Kind::waiting;
                state.posixError = ECONNREFUSED;
            } else {
                state.kind = GazeConnectionState::Kind::failed;
            }
            state.errorText = s->errorString();
            postState(state, gen);
        });
        QObject::connect(s, &QAbstractSocket::disconnected, s, [this, s, gen] {
            if (gen != generation || s != socket) return;
            readAvailable(gen);
            if (gen == generation) postReceiveEnded(gen);
        });
        postState(GazeConnectionState::of(GazeConnectionState::Kind::preparing), gen);
        s->connectToHost(host, port);
    }

    void disconnect() {
        ++generation; // wraps
        dropSocket();
        buffer.clear();
        lastBoundWindowKey.reset();
        hasBoundAnyWindow = false;
        lastSeq.reset();
        resetTelemetry();
        telemetryLastEmitUptime = 0;
    }

    void send(const QString& line, quint64 gen) {
        if (gen != generation || !socket) return;
        const QByteArray bytes = line.toUtf8().append('\n');
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->write(bytes);
        else if (socket->state() != QAbstractSocket::UnconnectedState && pendingWrites.size() < 65536)
            pendingWrites.append(bytes);
    }

    void readAvailable(quint64 gen) {
        while (gen == generation && socket && socket->bytesAvailable() > 0) {
            const QByteArray chunk = socket->read(maxReadBytes);
            if (chunk.isEmpty()) break;
            processChunk(chunk, gen);
        }
    }

    void processChunk(const QByteArray& chunk, quint64 gen) {
        const quint64 receivedAt = uptimeNow();
        QList<QByteArray> lines;
        const bool withinCap = buffer.feed(chunk, lines);
        for (const QByteArray& line : lines) {
            if (gen != generation) return;
            processLine(line, gen, receivedAt);
        }
        if (!withinCap && gen == generation) {
            // A peer that never ends its line: the rest is gone, and the client reconnects.
            dropSocket();
            postReceiveEnded(gen);
        }
    }

    void processLine(const QByteArray& bytes, quint64 gen, quint64 receivedAt) {
        // Invalid UTF-8 is replaced, never rejected.
        const QByteArray line = QString::fromUtf8(bytes).toUtf8();
        std::optional<SidecarMessage> message = SidecarMessage::decode(line);
        if (!message) return;
        GazeTransportEnvelope envelope{*message, gen, receivedAt, message->seq, message->t, std::nullopt};
        if (message->type == QLatin1String("gaze") && message->x && message->y) {
            StoredGazeSample sample =
                StoredGazeSample::make(*message->x, *message->y, message->status, message->accuracy_px, message->seq,
                                       gen, receivedAt, *epochs);
            store->append(sample);
            if (hasBoundAnyWindow && sample.windowKey != lastBoundWindowKey && callbacks.onWindowChanged) {
                postToMain([cb = callbacks.onWindowChanged,
                            change = GazeWindowChange{gen, lastBoundWindowKey, sample.windowKey, sample.turnTimeSec,
                                                      receivedAt}] { cb(change); });
            }
            lastBoundWindowKey = sample.windowKey;
            hasBoundAnyWindow = true;
            countTelemetry(sample, gen);
            envelope.stored = std::move(sample);
        }
        if (callbacks.onMessage)
            postToMain([cb = callbacks.onMessage, envelope = std::move(envelope)] { cb(envelope); });
    }

    void countTelemetry(const StoredGazeSample& sample, quint64 gen) {
        ++telemetrySamples;
        if (sample.isStale) ++telemetryEpochStale;
        if (sample.seq) {
            // A repeated or smaller number (the companion restarted) is no gap.
            if (lastSeq && *sample.seq > *lastSeq && *sample.seq - *lastSeq > 1) {
                ++telemetrySeqGaps;
                telemetrySeqGapTotal += *sample.seq - *lastSeq - 1;
            }
            lastSeq = sample.seq;
        }
        const quint64 now = uptimeNow();
        const double halfMs = double(now > sample.receivedAtUptime ? now - sample.receivedAtUptime : 0) / 1e6;
        telemetryReceiveHalfMsSum += halfMs;
        telemetryReceiveHalfMsMax = std::max(telemetryReceiveHalfMsMax, halfMs);
        if (telemetryLastEmitUptime == 0) {
            telemetryLastEmitUptime = sample.receivedAtUptime;
            return;
        }
        if (sample.receivedAtUptime < telemetryLastEmitUptime ||
            sample.receivedAtUptime - telemetryLastEmitUptime < 1'000'000'000)
            return;
        const GazeReceiveTelemetry rollup{gen,
                                          telemetrySamples,
                                          telemetrySeqGaps,
                                          telemetrySeqGapTotal,
                                          telemetryReceiveHalfMsSum / telemetrySamples,
                                          telemetryReceiveHalfMsMax,
                                          telemetryEpochStale};
        resetTelemetry();
        telemetryLastEmitUptime = sample.receivedAtUptime;
        if (callbacks.onTelemetry) postToMain([cb = callbacks.onTelemetry, rollup] { cb(rollup); });
    }
};

GazeTransport::GazeTransport(std::shared_ptr<GazeSampleStore> store, std::shared_ptr<GazeWindowEpochTimeline> epochs,
                             Callbacks callbacks, qsizetype bufferCap)
    : epochs_(std::move(epochs)), queue_(std::make_unique<SerialQueue>(QStringLiteral("com.ostrel.gaze.transport"))),
      worker_(std::make_shared<Worker>(std::move(store), epochs_, std::move(callbacks), bufferCap)) {}

GazeTransport::~GazeTransport() {
    // The socket lives on the queue's thread and goes with it.
    queue_->sync([w = worker_] {
        if (w->socket) {
            QObject::disconnect(w->socket, nullptr, nullptr, nullptr);
            delete std::exchange(w->socket, nullptr);
        }
    });
    queue_.reset();
}

void GazeTransport::connect(const QString& host, quint16 port, quint64 generation) {
    queue_->async(
        [w = worker_, host, port = port ? port : defaultPort, generation] { w->connect(host, port, generation); });
}

void GazeTransport::disconnect() {
    queue_->async([w = worker_] { w->disconnect(); });
}

void GazeTransport::send(const QString& line, quint64 generation) {
    queue_->async([w = worker_, line, generation] { w->send(line, generation); });
}

void GazeTransport::waitUntilIdle() const {
    queue_->sync([] {});
}

} // namespace ostrel
