#include "support/FakeBackend.h"

#include "support/TestSupport.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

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

QByteArray statusLine(int status) {
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + standardReason(status) + "\r\n";
}

QByteArray headerLines(const QList<FakeBackend::Header>& headers) {
    QByteArray out;
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    return out;
}

QByteArray chunkFrame(const QByteArray& bytes) {
    return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
}

// Request line and header fields of a head (without the blank line).
FakeBackend::Request parseHead(const QByteArray& head) {
    FakeBackend::Request request;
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

// Writes the chunks one after another, each after its pause, then ends the body and closes.
void streamChunks(QPointer<QTcpSocket> socket, QList<FakeBackend::Chunk> chunks) {
    if (!socket) return;
    if (chunks.isEmpty()) {
        socket->write("0\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    const FakeBackend::Chunk next = chunks.takeFirst();
    auto send = [socket, next, rest = std::move(chunks)] {
        if (!socket) return;
        if (!next.bytes.isEmpty()) socket->write(chunkFrame(next.bytes));
        socket->flush();
        streamChunks(socket, rest);
    };
    if (next.delay.count() > 0)
        QTimer::singleShot(next.delay, socket, send);
    else
        send();
}

} // namespace

// ---- Request and Reply -------------------------------------------------------------------------

QString FakeBackend::Request::path() const { return QString::fromUtf8(pathOnly(target)); }

std::optional<QByteArray> FakeBackend::Request::header(const QByteArray& name) const {
    for (const auto& [n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
    return std::nullopt;
}

QJsonObject FakeBackend::Request::json() const { return QJsonDocument::fromJson(body).object(); }

FakeBackend::Reply FakeBackend::Reply::json(int status, const QByteArray& body) {
    Reply r;
    r.status = status;
    r.body = body;
    r.headers.append(Header("Content-Type", "application/json"));
    return r;
}

FakeBackend::Reply FakeBackend::Reply::envelope(qint64 code, const QString& message, const QJsonValue& data,
                                                int status) {
    QJsonObject object{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
    if (!data.isUndefined()) object.insert(QStringLiteral("data"), data);
    return json(status, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

FakeBackend::Reply FakeBackend::Reply::text(int status, const QByteArray& body) {
    Reply r;
    r.status = status;
    r.body = body;
    r.headers.append(Header("Content-Type", "text/plain; charset=utf-8"));
    return r;
}

FakeBackend::Reply FakeBackend::Reply::eventStream(QList<Chunk> chunks, int status) {
    Reply r;
    r.status = status;
    r.chunks = std::move(chunks);
    r.headers.append(Header("Content-Type", "text/event-stream"));
    r.headers.append(Header("Cache-Control", "no-cache"));
    return r;
}

FakeBackend::Reply FakeBackend::Reply::drop() {
    Reply r;
    r.dropConnection = true;
    return r;
}

FakeBackend::Reply FakeBackend::Reply::held() {
    Reply r;
    r.hold = true;
    return r;
}

FakeBackend::Reply& FakeBackend::Reply::withHeader(const QByteArray& name, const QByteArray& value) {
    headers.append({name, value});
    return *this;
}

FakeBackend::Reply& FakeBackend::Reply::after(std::chrono::milliseconds wait) {
    delay = wait;
    return *this;
}

// ---- Exchange ----------------------------------------------------------------------------------

FakeBackend::Exchange::Exchange(QTcpSocket* socket, Request request, QObject* parent)
    : QObject(parent), socket_(socket), request_(std::move(request)) {}

bool FakeBackend::Exchange::isOpen() const {
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

void FakeBackend::Exchange::respond(const Reply& reply) {
    if (!socket_ || headWritten_) return;
    headWritten_ = true;
    QPointer<QTcpSocket> socket = socket_;
    auto send = [socket, reply] {
        if (!socket) return;
        if (reply.dropConnection)
            socket->abort();
        else
            FakeBackend::write(socket, reply);
    };
    if (reply.delay.count() > 0)
        QTimer::singleShot(reply.delay, socket_, send);
    else
        send();
}

void FakeBackend::Exchange::writeHead(int status, const QList<Header>& headers) {
    if (!socket_ || headWritten_) return;
    headWritten_ = true;
    socket_->write(statusLine(status) + headerLines(headers) + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
    socket_->flush();
}

void FakeBackend::Exchange::writeChunk(const QByteArray& bytes) {
    if (!socket_ || bytes.isEmpty()) return;
    socket_->write(chunkFrame(bytes));
    socket_->flush();
}

void FakeBackend::Exchange::end() {
    if (!socket_) return;
    socket_->write("0\r\n\r\n");
    socket_->disconnectFromHost();
}

void FakeBackend::Exchange::drop() {
    if (socket_) socket_->abort();
}

// ---- FakeBackend -------------------------------------------------------------------------------

FakeBackend::FakeBackend(QObject* parent) : QObject(parent), server_(new QTcpServer(this)) {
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

FakeBackend::~FakeBackend() {
    server_->close();
    for (QTcpSocket* socket : findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly)) {
        socket->disconnect(this);
        socket->abort();
    }
    for (const QPointer<QWebSocket>& ws : webSockets_)
        if (ws) ws->abort();
}

bool FakeBackend::isListening() const { return server_->isListening(); }

quint16 FakeBackend::port() const { return server_->serverPort(); }

QString FakeBackend::baseURL() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

QUrl FakeBackend::url(const QString& path) const { return QUrl(baseURL() + path); }

QUrl FakeBackend::webSocketURL(const QString& path) const {
    return QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(port()).arg(path));
}

void FakeBackend::enqueue(const QString& path, Reply reply) { scripted_[path].append(std::move(reply)); }

void FakeBackend::setHandler(Handler handler) { handler_ = std::move(handler); }

bool FakeBackend::waitForRequests(int count, std::chrono::milliseconds limit) {
    return waitUntil([&] { return requests_.size() >= count; }, limit);
}

QList<FakeBackend::Exchange*> FakeBackend::heldExchanges() const {
    QList<Exchange*> out;
    for (const QPointer<Exchange>& e : held_)
        if (e && e->isOpen()) out.append(e.data());
    return out;
}

FakeBackend::Exchange* FakeBackend::waitForHeld(int count, std::chrono::milliseconds limit) {
    if (!waitUntil([&] { return held_.size() >= count; }, limit)) return nullptr;
    Exchange* exchange = held_.value(count - 1).data();
    return exchange && exchange->isOpen() ? exchange : nullptr;
}

void FakeBackend::acceptWebSockets(const QString& path, const QStringList& subprotocols) {
    auto* server = new QWebSocketServer(QStringLiteral("FakeBackend"), QWebSocketServer::NonSecureMode, this);
    server->setSupportedSubprotocols(subprotocols);
    connect(server, &QWebSocketServer::newConnection, this, [this, server] {
        while (server->hasPendingConnections()) {
            QWebSocket* socket = server->nextPendingConnection();
            socket->setParent(this);
            webSockets_.append(socket);
        }
    });
    webSocketServers_.insert(path, server);
}

QList<QWebSocket*> FakeBackend::webSockets() const {
    QList<QWebSocket*> out;
    for (const QPointer<QWebSocket>& ws : webSockets_)
        if (ws) out.append(ws.data());
    return out;
}

bool FakeBackend::waitForWebSockets(int count, std::chrono::milliseconds limit) {
    return waitUntil([&] { return webSockets().size() >= count; }, limit);
}

bool FakeBackend::handOverWebSocket(QTcpSocket* socket, const QByteArray& head) {
    const Request request = parseHead(head);
    const auto upgrade = request.header("Upgrade");
    if (!upgrade || upgrade->compare("websocket", Qt::CaseInsensitive) != 0) return false;
    QWebSocketServer* server = webSocketServers_.value(request.path());
    if (!server) return false;
    requests_.append(request);
    buffers_.remove(socket);
    socket->disconnect(this);
    socket->setParent(server);
    // The head is still unread in the socket: the WebSocket server reads the handshake itself.
    server->handleConnection(socket);
    return true;
}

void FakeBackend::onReadyRead(QTcpSocket* socket) {
    auto it = buffers_.find(socket);
    if (it == buffers_.end()) return;
    if (it.value().isEmpty() && !webSocketServers_.isEmpty()) {
        // Look before taking: an upgrade must reach the WebSocket server untouched.
        const QByteArray peeked = socket->peek(socket->bytesAvailable());
        const qsizetype headEnd = peeked.indexOf("\r\n\r\n");
        if (headEnd < 0 && peeked.size() < 64 * 1024) return;
        if (headEnd >= 0 && handOverWebSocket(socket, peeked.left(headEnd))) return;
    }
    QByteArray& buffer = it.value();
    buffer.append(socket->readAll());
    if (buffer.size() > kMaxRequestBytes) {
        buffers_.erase(it);
        write(socket, Reply::text(413, "request too large"));
        return;
    }
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) return;

    Request request = parseHead(buffer.left(headerEnd));
    const qsizetype contentLength = request.header("Content-Length").value_or("0").toLongLong();
    const qsizetype bodyStart = headerEnd + 4;
    if (buffer.size() - bodyStart < contentLength) return; // the rest of the body is on its way
    request.body = buffer.mid(bodyStart, contentLength);
    buffers_.erase(it);
    requests_.append(request);
    respond(socket, request);
}

void FakeBackend::respond(QTcpSocket* socket, const Request& request) {
    std::optional<Reply> reply;
    if (auto it = scripted_.find(request.path()); it != scripted_.end() && !it->isEmpty()) reply = it->takeFirst();
    if (!reply && handler_) reply = handler_(request);
    if (!reply) reply = Reply::text(404, "not found");

    if (reply->hold) {
        auto* exchange = new Exchange(socket, request, this);
        connect(socket, &QTcpSocket::disconnected, exchange, &QObject::deleteLater);
        held_.append(exchange);
        return;
    }
    Exchange(socket, request, nullptr).respond(*reply);
}

void FakeBackend::write(QTcpSocket* socket, const Reply& reply) {
    QByteArray out = statusLine(reply.status) + headerLines(reply.headers);
    if (reply.chunks.isEmpty()) {
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        out += reply.body;
        socket->write(out);
        socket->disconnectFromHost(); // after the pending bytes are written
        return;
    }
    out += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    if (!reply.body.isEmpty()) out += chunkFrame(reply.body);
    socket->write(out);
    socket->flush();
    streamChunks(socket, reply.chunks);
}

} // namespace ostrel::test
