#pragma once
// HTTP/1.1 wire code shared by the test servers (FakeBackend, ScriptedHttpServer): accepting
// connections on 127.0.0.1, cutting one request off a connection's buffer, writing replies.
// Internal to tests/support; tests use the servers' own APIs.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class QObject;
class QTcpServer;
class QTcpSocket;

namespace ostrel::test::http {

using Header = std::pair<QByteArray, QByteArray>;

QByteArray standardReason(int status);
// The target without its query.
QByteArray pathOnly(const QByteArray& target);
// "HTTP/1.1 <status> <reason>\r\n"; an empty reason takes the standard phrase.
QByteArray statusLine(int status, const QByteArray& reason = {});
QByteArray headerLines(const QList<Header>& headers);
// The first header field of that name in any letter case.
std::optional<QByteArray> findHeader(const QList<Header>& headers, const QByteArray& name);

struct RawRequest {
    QByteArray method;
    QByteArray target; // with the query, as sent
    QList<Header> headers;
    QByteArray body;
};

// Request line and header fields of a head (without the blank line).
RawRequest parseHead(const QByteArray& head);

// Reads what `socket` has sent into its entry in `buffers`. Once a whole request (head and
// Content-Length body) is there, takes it and the entry off; a connection that sends more than
// `maxBytes` first is answered 413 and closed. Nothing while the request is incomplete.
std::optional<RawRequest> readRequest(QTcpSocket* socket, QHash<QTcpSocket*, QByteArray>& buffers, qsizetype maxBytes);

// Listens on 127.0.0.1 (ephemeral port). Each connection becomes a child of `owner` with an
// empty entry in `buffers` (removed when it closes) and calls `onReadyRead` as bytes arrive.
void listenOnLoopback(QTcpServer* server, QObject* owner, QHash<QTcpSocket*, QByteArray>& buffers,
                      std::function<void(QTcpSocket*)> onReadyRead);
// Stops listening and aborts the connections still owned by `owner`.
void closeConnections(QTcpServer* server, QObject* owner);

// A whole reply with a Content-Length; the connection closes once it is written.
void writeWhole(QTcpSocket* socket, int status, const QByteArray& reason, const QList<Header>& headers,
                const QByteArray& body);
// After `delay` (at once when zero): aborts the connection when `drop`, else calls `write`;
// nothing when the connection is gone by then.
void answerAfter(QTcpSocket* socket, std::chrono::milliseconds delay, bool drop,
                 std::function<void(QTcpSocket*)> write);

// A reply of either server with a body and its Content-Type.
template <class Reply>
Reply withBody(int status, const QByteArray& body, const QByteArray& contentType) {
    Reply r;
    r.status = status;
    r.body = body;
    r.headers.append(Header{"Content-Type", contentType});
    return r;
}

// The next reply scripted for `path`, else the handler's, else 404.
template <class Reply, class Request, class Handler>
Reply nextReply(QHash<QString, QList<Reply>>& scripted, const Handler& handler, const QString& path,
                const Request& request) {
    std::optional<Reply> reply;
    if (auto it = scripted.find(path); it != scripted.end() && !it->isEmpty()) reply = it->takeFirst();
    if (!reply && handler) reply = handler(request);
    if (!reply) reply = Reply::text(404, "not found");
    return *std::move(reply);
}

} // namespace ostrel::test::http
