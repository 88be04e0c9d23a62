#include "support/ScriptedHttpServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace ostrel::test {

namespace {

QByteArray standardReason(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

QByteArray pathOnly(const QByteArray& target) {
    const qsizetype q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
}

} // namespace

std::optional<QByteArray> ScriptedHttpServer::Request::header(const QByteArray& name) const {
    for (const auto& [n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
    return std::nullopt;
}

ScriptedHttpServer::Response ScriptedHttpServer::Response::json(int status, const QByteArray& body) {
    Response r;
    r.status = status;
    r.body = body;
    r.headers.append(Header{"Content-Type", "application/json"});
    return r;
}

ScriptedHttpServer::Response ScriptedHttpServer::Response::text(int status, const QByteArray& body) {
    Response r;
    r.status = status;
    r.body = body;
    r.headers.append(Header{"Content-Type", "text/plain; charset=utf-8"});
    return r;
}

ScriptedHttpServer::Response ScriptedHttpServer::Response::drop() {
    Response r;
    r.dropConnection = true;
    return r;
}

ScriptedHttpServer::Response& ScriptedHttpServer::Response::withHeader(const QByteArray& name,
                                                                       const QByteArray& value) {
    headers.append(Header{name, value});
    return *this;
}

ScriptedHttpServer::Response& ScriptedHttpServer::Response::after(std::chrono::milliseconds wait) {
    delay = wait;
    return *this;
}

ScriptedHttpServer::ScriptedHttpServer(QObject* parent) : QObject(parent), server_(new QTcpServer(this)) {
    connect(server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            socket->setParent(this);
            buffers_.insert(socket, {});
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                buffers_.remove(socket);
                socket->deleteLater();
            });
        }
    });
    server_->listen(QHostAddress::LocalHost, 0);
}

ScriptedHttpServer::~ScriptedHttpServer() {
    server_->close();
    for (QTcpSocket* socket : findChildren<QTcpSocket*>()) {
        socket->disconnect(this);
        socket->abort();
    }
}

bool ScriptedHttpServer::isListening() const { return server_->isListening(); }

quint16 ScriptedHttpServer::port() const { return server_->serverPort(); }

QUrl ScriptedHttpServer::url(const QString& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
}

void ScriptedHttpServer::enqueue(const QString& path, Response response) { scripted_[path].append(std::move(response)); }

void ScriptedHttpServer::setHandler(Handler handler) { handler_ = std::move(handler); }

void ScriptedHttpServer::onReadyRead(QTcpSocket* socket) {
    auto it = buffers_.find(socket);
    if (it == buffers_.end()) return;
    QByteArray& buffer = it.value();
    buffer.append(socket->readAll());
    if (buffer.size() > kMaxRequestBytes) {
        buffers_.erase(it);
        write(socket, Response::text(413, "request too large"));
        return;
    }
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) return;

    Request request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) continue;
        Header h{line.left(colon).trimmed(), line.mid(colon + 1).trimmed()};
        if (h.first.compare("Content-Length", Qt::CaseInsensitive) == 0) contentLength = h.second.toLongLong();
        request.headers.append(std::move(h));
    }
    const qsizetype bodyStart = headerEnd + 4;
    if (buffer.size() - bodyStart < contentLength) return; // wait for the rest of the body
    request.body = buffer.mid(bodyStart, contentLength);
    buffers_.erase(it);
    requests_.append(request);
    respond(socket, request);
}

void ScriptedHttpServer::respond(QTcpSocket* socket, const Request& request) {
    std::optional<Response> response;
    const QString path = QString::fromUtf8(pathOnly(request.path));
    if (auto it = scripted_.find(path); it != scripted_.end() && !it->isEmpty()) response = it->takeFirst();
    if (!response && handler_) response = handler_(request);
    if (!response) response = Response::text(404, "not found");

    QPointer<QTcpSocket> guard(socket);
    auto send = [guard, r = *response] {
        if (!guard) return;
        if (r.dropConnection) {
            guard->abort();
            return;
        }
        write(guard, r);
    };
    if (response->delay.count() > 0)
        QTimer::singleShot(response->delay, socket, send);
    else
        send();
}

void ScriptedHttpServer::write(QTcpSocket* socket, const Response& response) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                     (response.reason.isEmpty() ? standardReason(response.status) : response.reason) + "\r\n";
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += response.body;
    socket->write(out);
    socket->disconnectFromHost(); // after the pending bytes are written
}

} // namespace ostrel::test
