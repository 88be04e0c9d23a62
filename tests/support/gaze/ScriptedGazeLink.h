#pragma once
// An in-process gaze link for tests above the transport: it records what the client sends and
// plays the companion's side on the GUI thread, posted as the transport posts (drain the main
// queue, or advance the manual clock, to let it arrive). By default it opens at once and answers
// every hello with protocol 0.1. Every test's shared GazeSidecarClient uses one, so no test
// reaches a companion on this machine; scriptedGazeLink() is the one the client made.

#include "gaze/GazeTransport.h"

#include <QStringList>
#include <optional>

namespace ostrel::test {

class ScriptedGazeLink final : public GazeLink {
public:
    ScriptedGazeLink(Callbacks callbacks, std::shared_ptr<GazeWindowEpochTimeline> epochs)
        : callbacks_(std::move(callbacks)), epochs_(std::move(epochs)) {}

    void connect(const QString& host, quint16 port, quint64 generation) override;
    void disconnect() override;
    void send(const QString& line, quint64 generation) override;

    // The companion's answers.
    bool opensAtOnce = true;
    std::optional<QString> helloAckVersion = QStringLiteral("0.1"); // none: no answer to hellos

    // One gaze line as the transport hands it over: stamped now, stored, then posted.
    void gaze(CGPoint norm, std::optional<double> accuracyPx = std::nullopt,
              std::optional<QString> status = std::nullopt);
    void message(const SidecarMessage& message);
    void state(GazeConnectionState::Kind kind, std::optional<int> posixError = std::nullopt);
    void endReceive();

    quint64 generation() const { return generation_; }
    bool isOpen() const { return open_; }
    const QStringList& sent() const { return sent_; }
    int connects() const { return connects_; }
    QString lastHost;
    quint16 lastPort = 0;

private:
    void post(std::function<void()> fn);

    Callbacks callbacks_;
    std::shared_ptr<GazeWindowEpochTimeline> epochs_;
    quint64 generation_ = 0;
    bool open_ = false;
    int connects_ = 0;
    QStringList sent_;
};

// The link of the shared client, made when it first connects.
ScriptedGazeLink& scriptedGazeLink();

} // namespace ostrel::test
