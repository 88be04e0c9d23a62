#pragma once
// The TCP link to the gaze companion, off the GUI thread: one serial queue
// ("com.ostrel.gaze.transport") owns the socket, cuts the byte stream into lines, decodes each
// line, stamps gaze samples against the window epochs and stores them, notices when the gazed
// window changes and rolls up receive statistics once a second. Every result goes to the GUI
// thread through the callbacks, in the order the queue produced them. The transport never
// reconnects by itself: the client decides (GazeSidecarClient).

#include "gaze/GazeLineBuffer.h"
#include "gaze/GazeSampleStore.h"
#include "gaze/SidecarMessage.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class SerialQueue;

// The state of one connection, as the client reads it.
struct GazeConnectionState {
    enum class Kind { setup, waiting, preparing, ready, failed, cancelled };
    Kind kind = Kind::setup;
    std::optional<int> posixError; // waiting and failed: the errno it stands for, when known
    QString errorText;

    static GazeConnectionState of(Kind kind) {
        GazeConnectionState s;
        s.kind = kind;
        return s;
    }
    friend bool operator==(const GazeConnectionState&, const GazeConnectionState&) = default;
};

struct GazeTransportEnvelope {
    SidecarMessage message;
    quint64 generation = 0;
    quint64 receivedAtUptime = 0; // shared by every line of one received chunk
    std::optional<quint64> seq;
    std::optional<double> sentAtSec;
    std::optional<StoredGazeSample> stored; // a "gaze" message with both x and y
};

struct GazeReceiveTelemetry {
    quint64 generation = 0;
    int samples = 0;
    int seqGaps = 0;
    quint64 seqGapTotal = 0;
    double receiveHalfMsMean = 0;
    double receiveHalfMsMax = 0;
    int epochStale = 0;

    friend bool operator==(const GazeReceiveTelemetry&, const GazeReceiveTelemetry&) = default;
};

// What the client needs of a link: GazeTransport, or a scripted one in tests. Operations may be
// called from any thread and return at once; callbacks run on the GUI thread.
class GazeLink {
public:
    struct Callbacks {
        std::function<void(const GazeConnectionState&, quint64 generation)> onState;
        std::function<void(quint64 generation)> onReceiveEnded;
        std::function<void(const GazeTransportEnvelope&)> onMessage;
        std::function<void(const GazeWindowChange&)> onWindowChanged;
        std::function<void(const GazeReceiveTelemetry&)> onTelemetry;
    };

    virtual ~GazeLink() = default;
    // Replaces any connection with one to host and port under `generation`.
    virtual void connect(const QString& host, quint16 port, quint64 generation) = 0;
    // Drops the connection and all per-connection state; moves the generation on.
    virtual void disconnect() = 0;
    // Sends the line (a line feed is added) if the link still holds that generation.
    virtual void send(const QString& line, quint64 generation) = 0;
};

class GazeTransport final : public GazeLink {
public:
    static constexpr quint16 defaultPort = 8765;
    static constexpr qsizetype maxReadBytes = 8192;

    GazeTransport(std::shared_ptr<GazeSampleStore> store, std::shared_ptr<GazeWindowEpochTimeline> epochs,
                  Callbacks callbacks, qsizetype bufferCap = GazeLineBuffer::defaultCap);
    ~GazeTransport() override;

    void connect(const QString& host, quint16 port, quint64 generation) override;
    void disconnect() override;
    void send(const QString& line, quint64 generation) override;
    GazeWindowEpochTimeline& epochs() { return *epochs_; }

    // Runs everything queued before it (tests).
    void waitUntilIdle() const;

    struct Worker;

private:
    std::shared_ptr<GazeWindowEpochTimeline> epochs_;
    std::unique_ptr<SerialQueue> queue_;
    std::shared_ptr<Worker> worker_; // touched on queue_ only
};

} // namespace ostrel
