#include "support/gaze/StandInGazeCompanion.h"

#include <QJsonDocument>

namespace ostrel::test {

StandInGazeCompanion::StandInGazeCompanion(Script s) : script(std::move(s)) {
    server_.listen(QHostAddress::LocalHost, 0);
    port_ = server_.serverPort();
    QObject::connect(&server_, &QTcpServer::newConnection, this, &StandInGazeCompanion::accept);
    QObject::connect(&sampler_, &QTimer::timeout, this, &StandInGazeCompanion::tick);
}

StandInGazeCompanion::~StandInGazeCompanion() {
    sampler_.stop();
    if (client_) client_->abort();
}

int StandInGazeCompanion::countReceived(const QString& type, const QString& name) const {
    int n = 0;
    for (const QString& line : received_) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (o.value(QLatin1String("type")).toString() != type) continue;
        if (!name.isEmpty() && o.value(QLatin1String("name")).toString() != name) continue;
        ++n;
    }
    return n;
}

void StandInGazeCompanion::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        if (client_) client_->abort();
        client_ = socket;
        socket->setParent(this);
        ++connections_;
        streaming_ = stalled_ = false;
        buffer_.clear();
        QObject::connect(socket, &QIODevice::readyRead, this, &StandInGazeCompanion::read);
        QObject::connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
            if (socket == client_) {
                streaming_ = false;
                sampler_.stop();
            }
        });
    }
}

void StandInGazeCompanion::read() {
    if (!client_) return;
    buffer_.append(client_->readAll());
    qsizetype end;
    while ((end = buffer_.indexOf('\n')) >= 0) {
        const QByteArray line = buffer_.left(end);
        buffer_.remove(0, end + 1);
        received_.append(QString::fromUtf8(line));
        handle(QJsonDocument::fromJson(line).object());
    }
}

void StandInGazeCompanion::handle(const QJsonObject& m) {
    if (stalled_) return;
    const QString type = m.value(QLatin1String("type")).toString();
    if (type == QLatin1String("hello") && script.answersHello) {
        QJsonObject ack{{QStringLiteral("type"), QStringLiteral("hello_ack")},
                        {QStringLiteral("app_version"), script.appVersion},
                        {QStringLiteral("model_id"), QStringLiteral("standin-gaze")}};
        if (script.protocolVersion) ack.insert(QStringLiteral("protocol_version"), *script.protocolVersion);
        sendLine(QJsonDocument(ack).toJson(QJsonDocument::Compact));
    } else if (type == QLatin1String("ping") && script.answersPings) {
        sendLine(R"({"type":"pong"})");
    } else if (type == QLatin1String("command")) {
        const QString name = m.value(QLatin1String("name")).toString();
        if (name == QLatin1String("start_streaming")) {
            streaming_ = true;
            if (script.sampleHz > 0) sampler_.start(1000 / script.sampleHz);
        } else if (name == QLatin1String("stop_streaming")) {
            streaming_ = false;
            sampler_.stop();
        }
    }
}

void StandInGazeCompanion::tick() {
    if (!streaming_ || stalled_ || script.points.isEmpty()) return;
    sendGaze(script.points[qsizetype(seq_ % quint64(script.points.size()))]);
}

void StandInGazeCompanion::sendGaze(CGPoint norm) {
    QJsonObject o{{QStringLiteral("type"), QStringLiteral("gaze")},
                  {QStringLiteral("x"), norm.x},
                  {QStringLiteral("y"), norm.y},
                  {QStringLiteral("status"), QStringLiteral("tracking")},
                  {QStringLiteral("seq"), qint64(++seq_)}};
    if (script.accuracyPx) o.insert(QStringLiteral("accuracy_px"), *script.accuracyPx);
    sendLine(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

void StandInGazeCompanion::sendLine(const QByteArray& line) { sendBytes(line + '\n'); }

void StandInGazeCompanion::sendBytes(const QByteArray& bytes) {
    if (!client_) return;
    client_->write(bytes);
    client_->flush();
}

void StandInGazeCompanion::stall() {
    stalled_ = true;
    sampler_.stop();
}

void StandInGazeCompanion::dropClient() {
    sampler_.stop();
    streaming_ = false;
    if (client_) client_->disconnectFromHost();
}

void StandInGazeCompanion::stopListening() { server_.close(); }

bool StandInGazeCompanion::listenAgain() { return server_.listen(QHostAddress::LocalHost, port_); }

} // namespace ostrel::test
