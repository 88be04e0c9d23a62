#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (ephemeral port) for tests. Replies are scripted per path
// (first in, first out) or produced by a handler; each can set the status, headers and body,
// wait before answering, or drop the connection without answering. Every request is recorded.
// One request per connection ("Connection: close"); request bodies need a Content-Length.
// Delays are real time. The server stops when destroyed.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class QTcpServer;
class QTcpSocket;

namespace ostrel::test {

class ScriptedHttpServer : public QObject {
    Q_OBJECT
public:
    using Header = std::pair<QByteArray, QByteArray>;

    struct Request {
        QByteArray method;
        QByteArray path; // with the query, as sent
        QList<Header> headers;
        QByteArray body;
        // The first header of that name in any letter case.
        std::optional<QByteArray> header(const QByteArray& name) const;
    };

    struct Response {
        int status = 200;
        QByteArray reason; // empty: a standard phrase
        QList<Header> headers;
        QByteArray body;
        std::chrono::milliseconds delay{0}; // before anything is written
        bool dropConnection = false;        // close without answering (after the delay)

        static Response json(int status, const QByteArray& body);
        static Response text(int status, const QByteArray& body);
        static Response drop();
        Response& withHeader(const QByteArray& name, const QByteArray& value);
        Response& after(std::chrono::milliseconds wait);
    };

    // Answers requests no scripted reply is waiting for; nullopt falls through to 404.
    using Handler = std::function<std::optional<Response>(const Request&)>;

    explicit ScriptedHttpServer(QObject* parent = nullptr);
    ~ScriptedHttpServer() override;

    bool isListening() const;
    quint16 port() const;
    // http://127.0.0.1:<port><path>
    QUrl url(const QString& path) const;

    // Queues a reply for the next request to `path` (compared without the query).
    void enqueue(const QString& path, Response response);
    void setHandler(Handler handler);

    const QList<Request>& requests() const { return requests_; }

    // Largest request accepted; a bigger one is answered 413 and closed.
    static constexpr qsizetype kMaxRequestBytes = 32 * 1024 * 1024;

private:
    void onReadyRead(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const Request& request);
    static void write(QTcpSocket* socket, const Response& response);

    QTcpServer* server_;
    QHash<QString, QList<Response>> scripted_;
    Handler handler_;
    QList<Request> requests_;
    QHash<QTcpSocket*, QByteArray> buffers_;
};

} // namespace ostrel::test
