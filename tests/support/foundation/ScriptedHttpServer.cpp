#include "support/foundation/ScriptedHttpServer.h"

#include "support/foundation/HttpWire.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace ostrel::test {

std::optional<QByteArray> ScriptedHttpServer::Request::header(const QByteArray& name) const {
    return http::findHeader(headers, name);
}

ScriptedHttpServer::Response ScriptedHttpServer::Response::json(int status, const QByteArray& body) {
    return http::withBody<Response>(status, body, "application/json");
}

ScriptedHttpServer::Response ScriptedHttpServer::Response::text(int status, const QByteArray& body) {
    return http::withBody<Response>(status, body, "text/plain; charset=utf-8");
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
    http::listenOnLoopback(server_, this, buffers_, [this](QTcpSocket* socket) { onReadyRead(socket); });
}

ScriptedHttpServer::~ScriptedHttpServer() { http::closeConnections(server_, this); }

bool ScriptedHttpServer::isListening() const { return server_->isListening(); }

quint16 ScriptedHttpServer::port() const { return server_->serverPort(); }

QUrl ScriptedHttpServer::url(const QString& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
}

void ScriptedHttpServer::enqueue(const QString& path, Response response) {
    scripted_[path].append(std::move(response));
}

void ScriptedHttpServer::setHandler(Handler handler) { handler_ = std::move(handler); }

void ScriptedHttpServer::onReadyRead(QTcpSocket* socket) {
    std::optional<http::RawRequest> raw = http::readRequest(socket, buffers_, kMaxRequestBytes);
    if (!raw) return;
    const Request request{std::move(raw->method), std::move(raw->target), std::move(raw->headers),
                          std::move(raw->body)};
    requests_.append(request);
    respond(socket, request);
}

void ScriptedHttpServer::respond(QTcpSocket* socket, const Request& request) {
    const Response response =
        http::nextReply(scripted_, handler_, QString::fromUtf8(http::pathOnly(request.path)), request);
    http::answerAfter(socket, response.delay, response.dropConnection,
                      [response](QTcpSocket* s) { write(s, response); });
}

void ScriptedHttpServer::write(QTcpSocket* socket, const Response& response) {
    http::writeWhole(socket, response.status, response.reason, response.headers, response.body);
}

} // namespace ostrel::test
