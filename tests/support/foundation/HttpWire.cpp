#include "support/foundation/HttpWire.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace ostrel::test::http {

QByteArray standardReason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 413:
        return "Payload Too Large";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

QByteArray pathOnly(const QByteArray& target) {
    const qsizetype q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
}

QByteArray statusLine(int status, const QByteArray& reason) {
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + (reason.isEmpty() ? standardReason(status) : reason) +
           "\r\n";
}

QByteArray headerLines(const QList<Header>& headers) {
    QByteArray out;
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    return out;
}

std::optional<QByteArray> findHeader(const QList<Header>& headers, const QByteArray& name) {
    for (const auto& [n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
    return std::nullopt;
}

RawRequest parseHead(const QByteArray& head) {
    RawRequest request;
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) continue;
        request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return request;
}

std::optional<RawRequest> readRequest(QTcpSocket* socket, QHash<QTcpSocket*, QByteArray>& buffers, qsizetype maxBytes) {
    auto it = buffers.find(socket);
    if (it == buffers.end()) return std::nullopt;
    QByteArray& buffer = it.value();
    buffer.append(socket->readAll());
    if (buffer.size() > maxBytes) {
        buffers.erase(it);
        writeWhole(socket, 413, {}, {Header{"Content-Type", "text/plain; charset=utf-8"}}, "request too large");
        return std::nullopt;
    }
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) return std::nullopt;

    RawRequest request = parseHead(buffer.left(headerEnd));
    const qsizetype contentLength = findHeader(request.headers, "Content-Length").value_or("0").toLongLong();
    const qsizetype bodyStart = headerEnd + 4;
    if (buffer.size() - bodyStart < contentLength) return std::nullopt; // the rest of the body is on its way
    request.body = buffer.mid(bodyStart, contentLength);
    buffers.erase(it);
    return request;
}

void listenOnLoopback(QTcpServer* server, QObject* owner, QHash<QTcpSocket*, QByteArray>& buffers,
                      std::function<void(QTcpSocket*)> onReadyRead) {
    QObject::connect(server, &QTcpServer::newConnection, owner, [server, owner, &buffers, onReadyRead] {
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            socket->setParent(owner);
            buffers.insert(socket, {});
            QObject::connect(socket, &QTcpSocket::readyRead, owner, [socket, onReadyRead] { onReadyRead(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, owner, [&buffers, socket] {
                buffers.remove(socket);
                socket->deleteLater();
            });
        }
    });
    server->listen(QHostAddress::LocalHost, 0);
}

void closeConnections(QTcpServer* server, QObject* owner) {
    server->close();
    for (QTcpSocket* socket : owner->findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly)) {
        socket->disconnect(owner);
        socket->abort();
    }
}

void writeWhole(QTcpSocket* socket, int status, const QByteArray& reason, const QList<Header>& headers,
                const QByteArray& body) {
    QByteArray out = statusLine(status, reason) + headerLines(headers);
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += body;
    socket->write(out);
    socket->disconnectFromHost(); // after the pending bytes are written
}

void answerAfter(QTcpSocket* socket, std::chrono::milliseconds delay, bool drop,
                 std::function<void(QTcpSocket*)> write) {
    QPointer<QTcpSocket> guard(socket);
    auto send = [guard, drop, write = std::move(write)] {
        if (!guard) return;
        if (drop)
            guard->abort();
        else
            write(guard);
    };
    if (delay.count() > 0)
        QTimer::singleShot(delay, socket, send);
    else
        send();
}

} // namespace ostrel::test::http
