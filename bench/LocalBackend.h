#pragma once
// The road benchmarks' backend: a local server that answers each request as soon as its body is
// in, with what `answer` makes of its request line.

#include "RecordingRoad.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

namespace ostrel::bench {

class LocalBackend : public QObject {
public:
    struct Reply {
        QByteArray status = "200 OK";
        QByteArray type = "application/json";
        QByteArray body;
    };
    // Called with a whole request's line and the wall() time its first bytes arrived.
    using Answer = std::function<Reply(const QByteArray& requestLine, qint64 arrivedAt)>;

    explicit LocalBackend(Answer answer) : answer_(std::move(answer)) {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                auto arrivedAt = std::make_shared<qint64>(0);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, arrivedAt] {
                    if (buffer->isEmpty()) *arrivedAt = wall().nsecsElapsed();
                    buffer->append(socket->readAll());
                    const qsizetype head = buffer->indexOf("\r\n\r\n");
                    if (head < 0) return;
                    const qsizetype lengthAt = buffer->left(head).toLower().indexOf("content-length:");
                    const qint64 length =
                        lengthAt < 0 ? 0
                                     : buffer->mid(lengthAt + 15, buffer->indexOf("\r\n", lengthAt) - lengthAt - 15)
                                           .trimmed()
                                           .toLongLong();
                    if (buffer->size() < head + 4 + length) return;
                    const QByteArray requestLine = buffer->left(buffer->indexOf("\r\n"));
                    const Reply reply = answer_(requestLine, *arrivedAt);
                    socket->write("HTTP/1.1 " + reply.status + "\r\nContent-Type: " + reply.type +
                                  "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(reply.body.size()) +
                                  "\r\n\r\n" + reply.body);
                    socket->flush();
                    if (onAnswered) onAnswered(requestLine);
                    socket->disconnectFromHost();
                    buffer->clear();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString baseURL() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }

    // Told once a reply is written.
    std::function<void(const QByteArray& requestLine)> onAnswered;

private:
    Answer answer_;
    QTcpServer server_;
};

} // namespace ostrel::bench
