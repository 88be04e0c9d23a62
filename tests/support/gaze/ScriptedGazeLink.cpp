#include "support/gaze/ScriptedGazeLink.h"

#include "gaze/GazeSampleStore.h"
#include "runtime/Clock.h"
#include "runtime/Executor.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <stdexcept>

namespace ostrel::test {

namespace detail {
ScriptedGazeLink* currentScriptedGazeLink = nullptr;
}

ScriptedGazeLink& scriptedGazeLink() {
    if (!detail::currentScriptedGazeLink) throw std::logic_error("the shared gaze client has not connected yet");
    return *detail::currentScriptedGazeLink;
}

void ScriptedGazeLink::post(std::function<void()> fn) {
    if (auto main = Executor::main()) main->post(std::move(fn));
}

void ScriptedGazeLink::connect(const QString& host, quint16 port, quint64 generation) {
    lastHost = host;
    lastPort = port;
    generation_ = generation;
    ++connects_;
    open_ = opensAtOnce;
    if (opensAtOnce) state(GazeConnectionState::Kind::ready);
}

void ScriptedGazeLink::disconnect() {
    ++generation_;
    open_ = false;
}

void ScriptedGazeLink::send(const QString& line, quint64 generation) {
    if (generation != generation_) return;
    sent_.append(line);
    const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
    if (o.value(QLatin1String("type")).toString() == QLatin1String("hello") && helloAckVersion) {
        SidecarMessage ack;
        ack.type = QStringLiteral("hello_ack");
        ack.protocol_version = *helloAckVersion;
        message(ack);
    }
}

void ScriptedGazeLink::gaze(CGPoint norm, std::optional<double> accuracyPx, std::optional<QString> status) {
    SidecarMessage m;
    m.type = QStringLiteral("gaze");
    m.x = norm.x;
    m.y = norm.y;
    m.accuracy_px = accuracyPx;
    m.status = status;
    const quint64 now = quint64(Clock::shared().uptime().count());
    const StoredGazeSample sample =
        StoredGazeSample::make(norm.x, norm.y, status, accuracyPx, std::nullopt, generation_, now, *epochs_);
    GazeSampleStore::shared().append(sample);
    post([cb = callbacks_.onMessage, envelope = GazeTransportEnvelope{m, generation_, now, {}, {}, sample}] {
        cb(envelope);
    });
}

void ScriptedGazeLink::message(const SidecarMessage& m) {
    const quint64 now = quint64(Clock::shared().uptime().count());
    post([cb = callbacks_.onMessage, envelope = GazeTransportEnvelope{m, generation_, now, m.seq, m.t, {}}] {
        cb(envelope);
    });
}

void ScriptedGazeLink::state(GazeConnectionState::Kind kind, std::optional<int> posixError) {
    GazeConnectionState s = GazeConnectionState::of(kind);
    s.posixError = posixError;
    post([cb = callbacks_.onState, s, gen = generation_] { cb(s, gen); });
}

void ScriptedGazeLink::endReceive() {
    post([cb = callbacks_.onReceiveEnded, gen = generation_] { cb(gen); });
}

} // namespace ostrel::test
