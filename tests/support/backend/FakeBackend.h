#pragma once
// A fake of the hosted backend for tests: a real HTTP/1.1 server on 127.0.0.1 (ephemeral port).
//
//   FakeBackend backend;
//   backend.enqueue("/api/transcribe", FakeBackend::Reply::envelope(200, "ok", QJsonObject{{"text", "hi"}}));
//   ... point the client at backend.baseURL() ...
//   backend.waitForRequests(1);
//   EXPECT_EQ(backend.requests()[0].header("Authorization"), "Bearer t");
//
// Replies are scripted per path (first in, first out) or made by a handler; each sets status,
// header fields and body, can wait (real time) before answering, drop the connection, stream
// its body chunk by chunk with pauses (chunked transfer coding: server-sent events with CRLF
// line ends, say), or be held so the test answers it itself through an Exchange, piece by piece,
// whenever it likes (deadline tests move a ManualClock meanwhile). Every request is recorded.
// Paths given to acceptWebSockets() take WebSocket upgrades instead. One request per
// connection ("Connection: close"); request bodies need a Content-Length. Stops when destroyed.

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace ostrel::test {

class FakeBackend : public QObject {
    Q_OBJECT
public:
    using Header = std::pair<QByteArray, QByteArray>;

    struct Request {
        QByteArray method;
        QByteArray target; // the path with the query, as sent
        QList<Header> headers;
        QByteArray body;

        QString path() const; // without the query
        // The first header field of that name in any letter case.
        std::optional<QByteArray> header(const QByteArray& name) const;
        // The body as a JSON object; empty when it is not one.
        QJsonObject json() const;
    };

    // A piece of a streamed body, written `delay` after the piece before it.
    struct Chunk {
        QByteArray bytes;
        std::chrono::milliseconds delay{0};
    };

    struct Reply {
        int status = 200;
        QList<Header> headers;
        QByteArray body;                    // with a Content-Length, unless chunks are given
        QList<Chunk> chunks;                // when not empty: body first, then each chunk, chunked
        std::chrono::milliseconds delay{0}; // before anything is written
        bool dropConnection = false;        // close without answering (after the delay)
        bool hold = false;                  // answered by the test through heldExchange()

        static Reply json(int status, const QByteArray& body);
        // The backend's envelope {"code", "message", "data"}; undefined data is left out.
        static Reply envelope(qint64 code, const QString& message, const QJsonValue& data = QJsonValue::Undefined,
                              int status = 200);
        static Reply text(int status, const QByteArray& body);
        // "text/event-stream", streamed chunk by chunk.
        static Reply eventStream(QList<Chunk> chunks, int status = 200);
        // Qt sends a request once more when its connection closes before any answer: script
        // two drops, or a handler, to fail it for good.
        static Reply drop();
        static Reply held();
        Reply& withHeader(const QByteArray& name, const QByteArray& value);

        // The transcription endpoint: a transcript (and the backend's own delivery text), and a
        // refusal for rate limiting with its Retry-After seconds.
        static Reply transcription(const QString& text, const std::optional<QString>& deliveryText = std::nullopt);
        static Reply rateLimited(int retryAfterSeconds = 1);
        Reply& after(std::chrono::milliseconds wait);
    };

    // A held request and its open connection. Belongs to the server; gone once the
    // connection closes (hold it in a QPointer).
    class Exchange : public QObject {
    public:
        const Request& request() const { return request_; }
        bool isOpen() const;

        // The whole reply at once (its delay and chunks honoured).
        void respond(const Reply& reply);
        // A reply written piece by piece: the status line and header fields (chunked coding),
        // any number of chunks, then the end.
        void writeHead(int status, const QList<Header>& headers = {});
        void writeChunk(const QByteArray& bytes);
        void end();
        // Closes the connection without (or in the middle of) an answer.
        void drop();

    private:
        friend class FakeBackend;
        Exchange(QTcpSocket* socket, Request request, QObject* parent);
        QPointer<QTcpSocket> socket_;
        Request request_;
        bool headWritten_ = false;
    };

    // Makes the reply to requests no scripted reply waits for; nullopt falls through to 404.
    using Handler = std::function<std::optional<Reply>(const Request&)>;

    explicit FakeBackend(QObject* parent = nullptr);
    ~FakeBackend() override;

    bool isListening() const;
    quint16 port() const;
    QString baseURL() const;                      // "http://127.0.0.1:<port>", no trailing "/"
    QUrl url(const QString& path) const;          // baseURL() + path
    QUrl webSocketURL(const QString& path) const; // "ws://127.0.0.1:<port>" + path

    // Queues a reply for the next request to `path` (compared without the query).
    void enqueue(const QString& path, Reply reply);
    // Queues replies for "/api/transcribe", in order.
    void scriptTranscriptions(const QList<Reply>& replies);
    void setHandler(Handler handler);

    const QList<Request>& requests() const { return requests_; }
    // Spins the event loop until `count` requests have arrived (or the real-time limit passes).
    bool waitForRequests(int count, std::chrono::milliseconds limit = std::chrono::seconds(5));

    // Held exchanges still open, oldest first.
    QList<Exchange*> heldExchanges() const;
    // Requests held so far, open or not.
    int heldCount() const { return int(held_.size()); }
    // Spins until `count` requests have been held; the count-th of them while it is open, else null.
    Exchange* waitForHeld(int count = 1, std::chrono::milliseconds limit = std::chrono::seconds(5));

    // Upgrades requests to `path` to WebSockets, agreeing to the first of the client's
    // sub-protocols found in `subprotocols` (with none in common, or an empty list, the
    // handshake names none).
    void acceptWebSockets(const QString& path, const QStringList& subprotocols = {});
    // Connected WebSockets, oldest first; they belong to the server.
    QList<QWebSocket*> webSockets() const;
    bool waitForWebSockets(int count, std::chrono::milliseconds limit = std::chrono::seconds(5));

    // Largest request accepted; a bigger one is answered 413 and closed.
    static constexpr qsizetype kMaxRequestBytes = 32 * 1024 * 1024;

private:
    void onReadyRead(QTcpSocket* socket);
    bool handOverWebSocket(QTcpSocket* socket, const QByteArray& head);
    void respond(QTcpSocket* socket, const Request& request);
    static void write(QTcpSocket* socket, const Reply& reply);

    QTcpServer* server_;
    QHash<QString, QList<Reply>> scripted_;
    Handler handler_;
    QList<Request> requests_;
    QHash<QTcpSocket*, QByteArray> buffers_;
    QList<QPointer<Exchange>> held_;
    QHash<QString, QWebSocketServer*> webSocketServers_;
    QList<QPointer<QWebSocket>> webSockets_;
};

// Waits until no exchange of any URLSession is out, then runs what the main thread has queued,
// so every answer that came back has been handled. False when one is still out at `limit`.
bool waitForTransfers(std::chrono::milliseconds limit = std::chrono::milliseconds(20000));

} // namespace ostrel::test
