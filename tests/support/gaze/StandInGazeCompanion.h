#pragma once
// A stand-in for the gaze companion: a TCP server on 127.0.0.1 (an ephemeral port) that speaks
// the companion's side of the protocol from a script. It answers "hello" with a "hello_ack"
// carrying the scripted protocol version, "ping" with "pong", and while streaming is asked for
// sends "gaze" samples at the scripted rate along the scripted points. It can stall (go silent
// while keeping the connection), drop the client and stop listening. It runs on the test's
// thread: wait for what it sees with test::waitUntil.

#include "runtime/Geometry.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <optional>

namespace ostrel::test {

class StandInGazeCompanion : public QObject {
    Q_OBJECT

public:
    struct Script {
        std::optional<QString> protocolVersion = QStringLiteral("0.1"); // none: the key is left out
        QString appVersion = QStringLiteral("1.4.2");
        bool answersHello = true;
        bool answersPings = true;
        int sampleHz = 60;                     // 0: no samples even while streaming
        QList<CGPoint> points{{0.5, 0.5}};     // cycled, one per sample
        std::optional<double> accuracyPx = 40; // none: the key is left out
    };

    StandInGazeCompanion() : StandInGazeCompanion(Script()) {}
    explicit StandInGazeCompanion(Script script);
    ~StandInGazeCompanion() override;

    quint16 port() const { return port_; }
    Script script;

    // Every line received from the client, in order, across connections.
    const QStringList& received() const { return received_; }
    int countReceived(const QString& type, const QString& name = {}) const;
    bool hasClient() const { return client_ && client_->state() == QAbstractSocket::ConnectedState; }
    int connections() const { return connections_; }
    bool isStreaming() const { return streaming_; }
    quint64 samplesSent() const { return seq_; }

    void sendLine(const QByteArray& line);   // a line feed is added
    void sendBytes(const QByteArray& bytes); // as they are
    void sendGaze(CGPoint norm);
    // Goes silent: no pongs, no samples; the connection stays.
    void stall();
    void dropClient();
    // Stops listening: a new connection is refused.
    void stopListening();
    // Listens again on the same port.
    bool listenAgain();

private:
    void accept();
    void read();
    void handle(const QJsonObject& message);
    void tick();

    QTcpServer server_;
    QPointer<QTcpSocket> client_;
    QByteArray buffer_;
    QStringList received_;
    QTimer sampler_;
    quint16 port_ = 0;
    int connections_ = 0;
    bool streaming_ = false;
    bool stalled_ = false;
    quint64 seq_ = 0;
};

} // namespace ostrel::test
