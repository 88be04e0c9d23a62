#pragma once
// The application's one link to the gaze companion. It decides when a connection should exist,
// greets the companion and checks its protocol version, asks it to start and stop streaming for
// the features holding the gaze stream, pings it every 2 s (6 s without a pong counts as lost),
// reconnects with back-off (0.8 s while the stream is held, else 3, 6, 12, 24, then 30 s) and
// hands every accepted sample to `onGaze` and the listeners. Its published state feeds the
// settings pane. The bytes go through GazeTransport on its own thread unless
// "gaze.runtimeIsolation" is off at creation; then the client reads the socket on this thread.
// GUI thread; all timing on the injected clock.

#include "gaze/GazeLineBuffer.h"
#include "gaze/GazeTransport.h"
#include "runtime/Clock.h"
#include "runtime/Published.h"
#include "runtime/json/EnumText.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>

class QTcpSocket;

namespace ostrel {

enum class GazeStreamOwner { dictalineDelivery, dictalineCapture, quickAnswer, testGaze };

constexpr auto enumText(GazeStreamOwner) {
    using enum GazeStreamOwner;
    return std::to_array<EnumCase<GazeStreamOwner>>({{dictalineDelivery, "dictalineDelivery"},
                                                     {dictalineCapture, "dictalineCapture"},
                                                     {quickAnswer, "quickAnswer"},
                                                     {testGaze, "testGaze"}});
}

struct GazeSidecarProtocolCompatibility {
    enum class Kind { compatible, incompatible, awaitingHello, legacyPreview };
    Kind kind = Kind::awaitingHello;
    QString version; // compatible and incompatible only

    static GazeSidecarProtocolCompatibility compatible(QString v) { return {Kind::compatible, std::move(v)}; }
    static GazeSidecarProtocolCompatibility incompatible(QString v) { return {Kind::incompatible, std::move(v)}; }
    static GazeSidecarProtocolCompatibility awaitingHello() { return {Kind::awaitingHello, {}}; }
    static GazeSidecarProtocolCompatibility legacyPreview() { return {Kind::legacyPreview, {}}; }
    // The companion's "protocol_version": none or blank is the older preview; "0.1" is supported.
    static GazeSidecarProtocolCompatibility evaluate(const std::optional<QString>& protocolVersion);

    friend bool operator==(const GazeSidecarProtocolCompatibility&, const GazeSidecarProtocolCompatibility&) = default;
};

class GazeSidecarClient final : public ObservableObject {
    Q_OBJECT

public:
    using SampleCallback = std::function<void(const StoredGazeSample&)>;
    // Builds the link with the client's callbacks and epoch timeline (a scripted link in tests).
    using LinkFactory =
        std::function<std::unique_ptr<GazeLink>(GazeLink::Callbacks, std::shared_ptr<GazeWindowEpochTimeline>)>;

    struct Options {
        QString host = QStringLiteral("127.0.0.1");
        quint16 port = GazeTransport::defaultPort;
        bool runtimeIsolation = true;
        // Read "gaze.device.host", "gaze.device.port" and "gaze.runtimeIsolation".
        static Options fromDefaults();
    };

    static constexpr auto pingInterval = std::chrono::seconds(2);
    static constexpr auto pongTimeout = std::chrono::seconds(6);
    static constexpr auto ownedReconnectDelay = std::chrono::milliseconds(800);
    static constexpr std::array<int, 5> requestedReconnectDelaysSec{3, 6, 12, 24, 30};

    static GazeSidecarClient& shared();

    // Without a factory the link is a GazeTransport writing into the shared sample store.
    explicit GazeSidecarClient(Options options = Options::fromDefaults(), LinkFactory linkFactory = {});
    ~GazeSidecarClient() override;

    Published<bool> isConnected{this, false};
    Published<QString> lastStatus{this, QStringLiteral("disconnected")};
    Published<std::optional<QDateTime>> lastSampleAt{this};
    Published<GazeSidecarProtocolCompatibility> protocolCompatibility{this};
    Published<std::optional<QString>> gazeAppVersion{this};
    Published<bool> isStreamRequested{this, false};
    std::optional<QString> modelIdentifier;
    std::optional<QString> modelVersion;
    std::optional<QString> landmarkSource;

    // Installed by the attention controller; told of every accepted sample first.
    SampleCallback onGaze;
    // Other consumers' entries (GUI thread); told after onGaze.
    void addListener(const QUuid& id, SampleCallback listener) { gazeListeners_.insert(id, std::move(listener)); }
    void removeListener(const QUuid& id) { gazeListeners_.remove(id); }
    bool hasListener(const QUuid& id) const { return gazeListeners_.contains(id); }
    // Runs when the transport reports that the gazed window changed, for the current link.
    std::function<void(const GazeWindowChange&)> onWindowChangeReaction;

    void connect();
    void disconnect();
    void updateEndpoint(const QString& host, quint16 port);
    void acquireStream(GazeStreamOwner owner);
    void releaseStream(GazeStreamOwner owner);

    // A sample was delivered less than 1 s ago.
    bool isReceivingGaze() const;
    bool isStreaming() const { return !streamOwners_.empty(); }
    const std::set<GazeStreamOwner>& streamOwners() const { return streamOwners_; }
    bool isConnectionRequested() const { return connectionRequested_; }
    bool isReconnectPending() const { return reconnectPending_; }
    const QString& host() const { return host_; }
    quint16 port() const { return port_; }
    bool runtimeIsolationEnabled() const { return runtimeIsolation_; }
    quint64 connectionGeneration() const { return connectionGeneration_; }
    const std::optional<GazeWindowChange>& lastGazeWindowChange() const { return lastGazeWindowChange_; }
    int gazeWindowChangeCount() const { return gazeWindowChangeCount_; }
    const std::optional<GazeReceiveTelemetry>& lastReceiveTelemetry() const { return lastReceiveTelemetry_; }
    // The timeline gaze samples are stamped against; the attention side publishes into it.
    GazeWindowEpochTimeline& epochs() { return *epochs_; }

private:
    bool sourceOff() const;
    void switchOff();
    bool linkUp() const;
    void openConnection();
    void closeConnection();
    void resetProtocolState();
    void sendMessage(const QString& line);
    void startPingTimer();
    void stopPingTimer();
    void pingTick();
    void scheduleReconnect();
    GazeLink& link();

    // What the link reports, for the current generation only.
    void handleState(const GazeConnectionState& state, quint64 generation);
    void handleReceiveEnded(quint64 generation);
    void handleEnvelope(const GazeTransportEnvelope& envelope);
    void handleMessage(const SidecarMessage& message, std::optional<StoredGazeSample> stored);
    void handleWindowChange(const GazeWindowChange& change);
    void handleTelemetry(const GazeReceiveTelemetry& telemetry);

    // The older path: the socket on this thread.
    void openLegacySocket();
    void readLegacySocket(quint64 generation);

    QString host_;
    quint16 port_;
    const bool runtimeIsolation_;
    LinkFactory linkFactory_;
    std::shared_ptr<GazeWindowEpochTimeline> epochs_ = std::make_shared<GazeWindowEpochTimeline>();
    std::unique_ptr<GazeLink> transport_;
    bool transportConnectionActive_ = false;
    QTcpSocket* legacySocket_ = nullptr;
    GazeLineBuffer legacyBuffer_;

    QHash<QUuid, SampleCallback> gazeListeners_;
    std::set<GazeStreamOwner> streamOwners_;
    bool connectionRequested_ = false;
    int statusReconnectAttempts_ = 0;
    TimerHandle reconnectTimer_;
    bool reconnectPending_ = false;
    quint64 connectionGeneration_ = 0;
    TimerHandle pingTimer_;
    std::optional<Clock::Duration> lastPongUptime_;
    std::optional<Clock::Duration> lastSampleUptime_;
    std::optional<GazeWindowChange> lastGazeWindowChange_;
    int gazeWindowChangeCount_ = 0;
    std::optional<GazeReceiveTelemetry> lastReceiveTelemetry_;
};

} // namespace ostrel
