#include "support/backend/FakeBackend.h"

#include "support/foundation/HttpWire.h"
#include "support/runtime/TestSupport.h"
#include "transport/URLSession.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace ostrel::test {

namespace {

QByteArray chunkFrame(const QByteArray& bytes) {
    return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
}

FakeBackend::Request fromRaw(http::RawRequest raw) {
    return {std::move(raw.method), std::move(raw.target), std::move(raw.headers), std::move(raw.body)};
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

QString FakeBackend::Request::path() const { return QString::fromUtf8(http::pathOnly(target)); }

std::optional<QByteArray> FakeBackend::Request::header(const QByteArray& name) const {
    return http::findHeader(headers, name);
}

QJsonObject FakeBackend::Request::json() const { return QJsonDocument::fromJson(body).object(); }

FakeBackend::Reply FakeBackend::Reply::json(int status, const QByteArray& body) {
    return http::withBody<Reply>(status, body, "application/json");
}

FakeBackend::Reply FakeBackend::Reply::envelope(qint64 code, const QString& message, const QJsonValue& data,
                                                int status) {
    QJsonObject object{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
    if (!data.isUndefined()) object.insert(QStringLiteral("data"), data);
    return json(status, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

FakeBackend::Reply FakeBackend::Reply::text(int status, const QByteArray& body) {
    return http::withBody<Reply>(status, body, "text/plain; charset=utf-8");
}

FakeBackend::Reply FakeBackend::Reply::eventStream(QList<Chunk> chunks, int status) {
    Reply r;
    r.status = status;
    r.chunks = std::move(chunks);
    r.headers.append(Header("Content-Type", "text/event-stream"));
    r.headers.append(Header("Cache-Control", "no-cache"));
    return r;
}

FakeBackend::Reply FakeBackend::Reply::transcription(const QString& text, const std::optional<QString>& deliveryText) {
    QJsonObject data{{QStringLiteral("text"), text}};
    if (deliveryText) data.insert(QStringLiteral("delivery_text"), *deliveryText);
    return envelope(200, QStringLiteral("ok"), data);
}

FakeBackend::Reply FakeBackend::Reply::rateLimited(int retryAfterSeconds) {
    Reply r = envelope(429, QStringLiteral("rate limited"), QJsonValue::Undefined, 429);
    r.withHeader("Retry-After", QByteArray::number(retryAfterSeconds));
    return r;
}

void FakeBackend::scriptTranscriptions(const QList<Reply>& replies) {
    for (const Reply& reply : replies) enqueue(QStringLiteral("/api/transcribe"), reply);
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

bool FakeBackend::Exchange::isOpen() const { return socket_ && socket_->state() == QAbstractSocket::ConnectedState; }

void FakeBackend::Exchange::respond(const Reply& reply) {
    if (!socket_ || headWritten_) return;
    headWritten_ = true;
    http::answerAfter(socket_, reply.delay, reply.dropConnection,
                      [reply](QTcpSocket* socket) { FakeBackend::write(socket, reply); });
}

void FakeBackend::Exchange::writeHead(int status, const QList<Header>& headers) {
    if (!socket_ || headWritten_) return;
    headWritten_ = true;
    socket_->write(http::statusLine(status) + http::headerLines(headers) +
                   "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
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
    http::listenOnLoopback(server_, this, buffers_, [this](QTcpSocket* socket) { onReadyRead(socket); });
}

FakeBackend::~FakeBackend() {
    http::closeConnections(server_, this);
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
    const Request request = fromRaw(http::parseHead(head));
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
    std::optional<http::RawRequest> raw = http::readRequest(socket, buffers_, kMaxRequestBytes);
    if (!raw) return;
    const Request request = fromRaw(*std::move(raw));
    requests_.append(request);
    respond(socket, request);
}

void FakeBackend::respond(QTcpSocket* socket, const Request& request) {
    const Reply reply = http::nextReply(scripted_, handler_, request.path(), request);
    if (reply.hold) {
        auto* exchange = new Exchange(socket, request, this);
        connect(socket, &QTcpSocket::disconnected, exchange, &QObject::deleteLater);
        held_.append(exchange);
        return;
    }
    Exchange(socket, request, nullptr).respond(reply);
}

void FakeBackend::write(QTcpSocket* socket, const Reply& reply) {
    if (reply.chunks.isEmpty()) {
        http::writeWhole(socket, reply.status, {}, reply.headers, reply.body);
        return;
    }
    QByteArray out = http::statusLine(reply.status) + http::headerLines(reply.headers);
    out += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    if (!reply.body.isEmpty()) out += chunkFrame(reply.body);
    socket->write(out);
    socket->flush();
    streamChunks(socket, reply.chunks);
}

bool waitForTransfers(std::chrono::milliseconds limit) {
    const bool ended = waitUntil([] { return TransferDeadlines::inFlight() == 0; }, limit);
    drainMain();
    return ended;
}

} // namespace ostrel::test
