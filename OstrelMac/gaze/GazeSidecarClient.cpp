#include "gaze/GazeSidecarClient.h"

#include "foundation/AppLogger.h"
#include "foundation/UserDefaultsFlag.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <cerrno>
#include <limits>

namespace ostrel {

namespace {

const QString kHostKey = QStringLiteral("gaze.device.host");
const QString kPortKey = QStringLiteral("gaze.device.port");

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// The link is plain TCP without authentication: a companion elsewhere on the network sees the
// stream requests and can feed gaze, so the log says when one is configured.
void warnIfRemote(const QString& host, quint16 port) {
    if (isLoopbackHost(host)) return;
    AppLogger::shared().log(AppLogger::Level::warn, AppLogger::Event::gazeEndpointNotLoopback,
                            {{QStringLiteral("host"), host}, {QStringLiteral("port"), int(port)}});
}

} // namespace

GazeSidecarProtocolCompatibility
GazeSidecarProtocolCompatibility::evaluate(const std::optional<QString>& protocolVersion) {
    const QString trimmed = trimmedWhitespaceAndNewlines(protocolVersion);
    if (trimmed.isEmpty()) return legacyPreview();
    static const std::set<QString> supported{QStringLiteral("0.1")};
    if (supported.contains(trimmed)) return compatible(trimmed);
    return incompatible(protocolVersion->left(64));
}

GazeSidecarClient::Options GazeSidecarClient::Options::fromDefaults() {
    const UserDefaults& defaults = UserDefaults::standard();
    Options o;
    const QString host = trimmedWhitespaceAndNewlines(defaults.stringForKey(kHostKey));
    if (!host.isEmpty()) o.host = host;
    if (defaults.object(kPortKey)) {
        const qint64 port = defaults.integerForKey(kPortKey);
        if (port >= 1 && port <= 65535) o.port = quint16(port);
    }
    o.runtimeIsolation = userDefaultsFlag(QStringLiteral("gaze.runtimeIsolation"));
    return o;
}

GazeSidecarClient& GazeSidecarClient::shared() { return ServiceRegistry::instance().resolve<GazeSidecarClient>(); }

GazeSidecarClient::GazeSidecarClient(Options options, LinkFactory linkFactory)
    : host_(options.host), port_(options.port), runtimeIsolation_(options.runtimeIsolation || linkFactory),
      linkFactory_(std::move(linkFactory)) {
    warnIfRemote(host_, port_);
}

GazeSidecarClient::~GazeSidecarClient() {
    pingTimer_.cancel();
    reconnectTimer_.cancel();
    if (legacySocket_) QObject::disconnect(legacySocket_, nullptr, this, nullptr);
}

GazeLink& GazeSidecarClient::link() {
    if (!transport_) {
        QPointer<GazeSidecarClient> self(this);
        GazeLink::Callbacks callbacks{
            [self](const GazeConnectionState& state, quint64 generation) {
                if (self) self->handleState(state, generation);
            },
            [self](quint64 generation) {
                if (self) self->handleReceiveEnded(generation);
            },
            [self](const GazeTransportEnvelope& envelope) {
                if (self) self->handleEnvelope(envelope);
            },
            [self](const GazeWindowChange& change) {
                if (self) self->handleWindowChange(change);
            },
            [self](const GazeReceiveTelemetry& telemetry) {
                if (self) self->handleTelemetry(telemetry);
            },
        };
        transport_ = linkFactory_
                         ? linkFactory_(std::move(callbacks), epochs_)
                         : std::make_unique<GazeTransport>(ServiceRegistry::instance().resolveShared<GazeSampleStore>(
                                                               [] { return std::make_shared<GazeSampleStore>(); }),
                                                           epochs_, std::move(callbacks));
    }
    return *transport_;
}

bool GazeSidecarClient::sourceOff() const {
    return UserDefaults::standard().stringForKey(QStringLiteral("gaze.source")) == QStringLiteral("off");
}

void GazeSidecarClient::switchOff() {
    streamOwners_.clear();
    isStreamRequested = false;
    connectionRequested_ = false;
    disconnect();
    lastStatus = QStringLiteral("off");
}

bool GazeSidecarClient::linkUp() const {
    return runtimeIsolation_ ? transportConnectionActive_ : legacySocket_ != nullptr;
}

// ---- Requests ----

void GazeSidecarClient::connect() {
    assertMainThread();
    if (sourceOff()) {
        switchOff();
        return;
    }
    connectionRequested_ = true;
    statusReconnectAttempts_ = 0;
    openConnection();
    sendMessage(sidecar::helloLine());
    startPingTimer();
}

void GazeSidecarClient::acquireStream(GazeStreamOwner owner) {
    assertMainThread();
    if (sourceOff()) {
        switchOff();
        return;
    }
    const bool wasEmpty = streamOwners_.empty();
    streamOwners_.insert(owner);
    isStreamRequested = true;
    connectionRequested_ = true;
    statusReconnectAttempts_ = 0;
    openConnection();
    sendMessage(sidecar::helloLine());
    if (wasEmpty) sendMessage(sidecar::startStreamingLine());
    startPingTimer();
}

void GazeSidecarClient::releaseStream(GazeStreamOwner owner) {
    assertMainThread();
    if (!streamOwners_.erase(owner) || !streamOwners_.empty()) return;
    isStreamRequested = false;
    lastSampleAt = std::nullopt;
    lastSampleUptime_.reset();
    sendMessage(sidecar::stopStreamingLine());
}

void GazeSidecarClient::disconnect() {
    assertMainThread();
    streamOwners_.clear();
    isStreamRequested = false;
    connectionRequested_ = false;
    statusReconnectAttempts_ = 0;
    stopPingTimer();
    reconnectTimer_.cancel();
    reconnectPending_ = false;
    closeConnection();
    isConnected = false;
    lastSampleAt = std::nullopt;
    lastSampleUptime_.reset();
    lastStatus = QStringLiteral("disconnected");
    resetProtocolState();
}

void GazeSidecarClient::updateEndpoint(const QString& host, quint16 port) {
    assertMainThread();
    const QString trimmed = trimmedWhitespaceAndNewlines(host);
    if (trimmed.isEmpty() || port == 0) return;
    const bool changed = trimmed != host_ || port != port_;
    host_ = trimmed;
    port_ = port;
    UserDefaults::standard().setString(kHostKey, trimmed);
    UserDefaults::standard().setInteger(kPortKey, port);
    if (!changed) return;
    warnIfRemote(host_, port_);
    if (!linkUp()) return;
    const std::set<GazeStreamOwner> owners = streamOwners_;
    const bool requested = connectionRequested_;
    disconnect();
    if (requested || !owners.empty()) connect();
    for (GazeStreamOwner owner : owners) acquireStream(owner);
}

bool GazeSidecarClient::isReceivingGaze() const {
    return lastSampleUptime_ && Clock::shared().uptime() - *lastSampleUptime_ < std::chrono::seconds(1);
}

// ---- The connection ----

void GazeSidecarClient::openConnection() {
    if (sourceOff()) {
        lastStatus = QStringLiteral("off");
        return;
    }
    if (linkUp()) return;
    resetProtocolState();
    ++connectionGeneration_;
    if (runtimeIsolation_) {
        transportConnectionActive_ = true;
        link().connect(host_, port_, connectionGeneration_);
    } else {
        openLegacySocket();
    }
}

void GazeSidecarClient::closeConnection() {
    ++connectionGeneration_;
    if (runtimeIsolation_) {
        transportConnectionActive_ = false;
        if (transport_) transport_->disconnect();
    } else if (legacySocket_) {
        QTcpSocket* socket = std::exchange(legacySocket_, nullptr);
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        socket->deleteLater();
        legacyBuffer_.clear();
    }
}

void GazeSidecarClient::resetProtocolState() {
    protocolCompatibility = GazeSidecarProtocolCompatibility::awaitingHello();
    gazeAppVersion = std::nullopt;
    modelIdentifier.reset();
    modelVersion.reset();
    landmarkSource.reset();
}

void GazeSidecarClient::sendMessage(const QString& line) {
    if (!linkUp()) return;
    if (runtimeIsolation_) {
        link().send(line, connectionGeneration_);
    } else if (legacySocket_->state() != QAbstractSocket::UnconnectedState) {
        legacySocket_->write(line.toUtf8().append('\n'));
    }
}

void GazeSidecarClient::startPingTimer() {
    stopPingTimer();
    lastPongUptime_ = Clock::shared().uptime();
    pingTimer_ = Clock::shared().every(pingInterval, this, [this] { pingTick(); });
}

void GazeSidecarClient::stopPingTimer() {
    pingTimer_.cancel();
    pingTimer_ = {};
    lastPongUptime_.reset();
}

void GazeSidecarClient::pingTick() {
    if (isConnected.get() && lastPongUptime_ && Clock::shared().uptime() - *lastPongUptime_ > pongTimeout) {
        scheduleReconnect();
        return;
    }
    sendMessage(sidecar::pingLine(double(Clock::shared().now().toMSecsSinceEpoch()) / 1000.0));
}

void GazeSidecarClient::scheduleReconnect() {
    isConnected = false;
    lastStatus = QStringLiteral("disconnected");
    stopPingTimer();
    closeConnection();
    resetProtocolState();
    if (sourceOff()) return;
    Clock::Duration delay;
    if (!streamOwners_.empty()) {
        delay = ownedReconnectDelay;
    } else if (!connectionRequested_) {
        return;
    } else {
        const auto index = std::size_t(std::min(statusReconnectAttempts_, int(requestedReconnectDelaysSec.size()) - 1));
        delay = std::chrono::seconds(requestedReconnectDelaysSec[index]);
        ++statusReconnectAttempts_;
    }
    reconnectTimer_.cancel();
    reconnectPending_ = true;
    const quint64 generation = connectionGeneration_;
    reconnectTimer_ = Clock::shared().after(delay, this, [this, generation] {
        if (generation != connectionGeneration_) return;
        reconnectPending_ = false;
        if (connectionRequested_ || !streamOwners_.empty()) openConnection();
    });
}

// ---- What the link reports ----

void GazeSidecarClient::handleState(const GazeConnectionState& state, quint64 generation) {
    if (generation != connectionGeneration_) return;
    using Kind = GazeConnectionState::Kind;
    switch (state.kind) {
    case Kind::ready:
        isConnected = true;
        lastStatus = QStringLiteral("ready");
        lastPongUptime_ = Clock::shared().uptime();
        statusReconnectAttempts_ = 0;
        sendMessage(sidecar::helloLine());
        if (!streamOwners_.empty()) sendMessage(sidecar::startStreamingLine());
        startPingTimer();
        break;
    case Kind::waiting:
        if (state.posixError == ECONNREFUSED) scheduleReconnect();
        break;
    case Kind::failed:
        scheduleReconnect();
        break;
    case Kind::cancelled:
        isConnected = false;
        lastStatus = QStringLiteral("disconnected");
        transportConnectionActive_ = false;
        if (legacySocket_) {
            legacySocket_->deleteLater();
            legacySocket_ = nullptr;
        }
        resetProtocolState();
        break;
    case Kind::setup:
    case Kind::preparing:
        break;
    }
}

void GazeSidecarClient::handleReceiveEnded(quint64 generation) {
    if (generation == connectionGeneration_) scheduleReconnect();
}

void GazeSidecarClient::handleEnvelope(const GazeTransportEnvelope& envelope) {
    if (envelope.generation != connectionGeneration_) return;
    handleMessage(envelope.message, envelope.stored);
}

void GazeSidecarClient::handleMessage(const SidecarMessage& m, std::optional<StoredGazeSample> stored) {
    if (m.type == QLatin1String("pong")) {
        lastPongUptime_ = Clock::shared().uptime();
    } else if (m.type == QLatin1String("status")) {
        lastStatus = m.state.value_or(QStringLiteral("unknown"));
    } else if (m.type == QLatin1String("hello_ack")) {
        const GazeSidecarProtocolCompatibility result = GazeSidecarProtocolCompatibility::evaluate(m.protocol_version);
        protocolCompatibility = result;
        gazeAppVersion = m.app_version ? m.app_version : m.sidecar_version ? m.sidecar_version : m.sidecarVersion;
        modelIdentifier = m.model_id;
        modelVersion = m.model_version;
        landmarkSource = m.landmark_source;
        lastPongUptime_ = Clock::shared().uptime();
        if (result.kind == GazeSidecarProtocolCompatibility::Kind::incompatible) {
            lastStatus = QStringLiteral("incompatible_protocol");
            streamOwners_.clear();
            isStreamRequested = false;
            sendMessage(sidecar::stopStreamingLine());
        } else {
            lastStatus = m.status.value_or(QStringLiteral("ready"));
        }
    } else if (m.type == QLatin1String("gaze")) {
        if (!m.x || !m.y) return;
        if (!stored) {
            // The older path stamps and stores here, on arrival at this thread.
            stored = StoredGazeSample::make(*m.x, *m.y, m.status, m.accuracy_px, m.seq, connectionGeneration_,
                                            quint64(Clock::shared().uptime().count()), *epochs_);
            GazeSampleStore::shared().append(*stored);
        }
        using Kind = GazeSidecarProtocolCompatibility::Kind;
        const Kind kind = protocolCompatibility->kind;
        if (kind != Kind::compatible && kind != Kind::legacyPreview) return;
        if (streamOwners_.empty()) return;
        lastSampleAt = Clock::shared().now();
        lastSampleUptime_ = Clock::shared().uptime();
        lastStatus = m.status.value_or(QStringLiteral("tracking"));
        const StoredGazeSample sample = *stored;
        if (onGaze) onGaze(sample);
        // A listener may remove itself or another while it is told.
        const auto listeners = gazeListeners_;
        for (auto it = listeners.cbegin(); it != listeners.cend(); ++it)
            if (gazeListeners_.contains(it.key())) it.value()(sample);
    }
}

void GazeSidecarClient::handleWindowChange(const GazeWindowChange& change) {
    if (change.generation != connectionGeneration_) return;
    lastGazeWindowChange_ = change;
    ++gazeWindowChangeCount_;
    if (runtimeIsolation_ && onWindowChangeReaction) onWindowChangeReaction(change);
}

void GazeSidecarClient::handleTelemetry(const GazeReceiveTelemetry& t) {
    if (t.generation != connectionGeneration_) return;
    lastReceiveTelemetry_ = t;
    const quint64 cap = quint64(std::numeric_limits<qint64>::max());
    AppLogger::shared().log(AppLogger::Level::info, AppLogger::Event::gazeReceiveRollup,
                            {{QStringLiteral("samples"), t.samples},
                             {QStringLiteral("seq_gap"), t.seqGaps},
                             {QStringLiteral("seq_gap_total"), qint64(std::min(t.seqGapTotal, cap))},
                             {QStringLiteral("receive_to_apply_receive_half_ms_mean"), t.receiveHalfMsMean},
                             {QStringLiteral("receive_to_apply_receive_half_ms_max"), t.receiveHalfMsMax},
                             {QStringLiteral("gaze_epoch_stale"), t.epochStale}});
}

// ---- The older path ----

void GazeSidecarClient::openLegacySocket() {
    legacyBuffer_.clear();
    auto* socket = new QTcpSocket(this);
    legacySocket_ = socket;
    const quint64 generation = connectionGeneration_;
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QObject::connect(socket, &QAbstractSocket::connected, this, [this, generation] {
        handleState(GazeConnectionState::of(GazeConnectionState::Kind::ready), generation);
    });
    QObject::connect(socket, &QIODevice::readyRead, this, [this, generation] { readLegacySocket(generation); });
    QObject::connect(
        socket, &QAbstractSocket::errorOccurred, this, [this, socket, generation](QAbstractSocket::SocketError error) {
            if (generation != connectionGeneration_ || socket != legacySocket_) return;
            if (socket->state() == QAbstractSocket::ConnectedState || error == QAbstractSocket::RemoteHostClosedError) {
                readLegacySocket(generation);
                handleReceiveEnded(generation);
                return;
            }
            GazeConnectionState state;
            state.kind = error == QAbstractSocket::ConnectionRefusedError ? GazeConnectionState::Kind::waiting
                                                                          : GazeConnectionState::Kind::failed;
            if (error == QAbstractSocket::ConnectionRefusedError) state.posixError = ECONNREFUSED;
            handleState(state, generation);
        });
    QObject::connect(socket, &QAbstractSocket::disconnected, this, [this, socket, generation] {
        if (generation != connectionGeneration_ || socket != legacySocket_) return;
        readLegacySocket(generation);
        handleReceiveEnded(generation);
    });
    socket->connectToHost(host_, port_ ? port_ : GazeTransport::defaultPort);
}

void GazeSidecarClient::readLegacySocket(quint64 generation) {
    while (generation == connectionGeneration_ && legacySocket_ && legacySocket_->bytesAvailable() > 0) {
        const QByteArray chunk = legacySocket_->read(GazeTransport::maxReadBytes);
        if (chunk.isEmpty()) return;
        QList<QByteArray> lines;
        const bool withinCap = legacyBuffer_.feed(chunk, lines);
        for (const QByteArray& line : lines) {
            if (generation != connectionGeneration_) return;
            if (const std::optional<SidecarMessage> m = SidecarMessage::decode(QString::fromUtf8(line).toUtf8()))
                handleMessage(*m, std::nullopt);
        }
        if (!withinCap && generation == connectionGeneration_) {
            handleReceiveEnded(generation);
            return;
        }
    }
}

} // namespace ostrel
