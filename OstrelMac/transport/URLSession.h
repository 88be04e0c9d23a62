#pragma once
// The HTTP side of the backend clients: one network access manager with a request time-out
// (how long the exchange may go without moving data) and a resource time-out (how long the
// whole exchange may take), both measured on the injected Clock so tests can move time by hand.
// A passed time-out ends the exchange with URLError TimeoutError, never "cancelled".

#include "foundation/HTTPResponse.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"
#include "transport/URLSessionByteStream.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QNetworkRequest>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QNetworkAccessManager;
class QNetworkReply;

namespace ostrel {

// True when the reply failed below HTTP (network, proxy, a broken transfer): it is then a
// URLError, not a response. Qt reports many plain HTTP statuses (400 among them) as protocol
// errors, so a reply that carries a status is a response unless the transfer itself broke.
bool failedBelowHTTP(const QNetworkReply& reply);

// A finished HTTP exchange: status and header fields, and the whole body.
struct URLResponse {
    HTTPResponse response;
    QByteArray body;
};

// The request and resource deadlines of one reply. Either one, when it passes, aborts the reply
// marked as timed out. touch() on every movement of data restarts the request time-out. Lives
// on the reply's thread; stops with the reply or when destroyed.
class TransferDeadlines {
public:
    TransferDeadlines(QNetworkReply* reply, Clock::Duration requestTimeout, Clock::Duration resourceTimeout,
                      Clock& clock);
    ~TransferDeadlines();
    TransferDeadlines(const TransferDeadlines&) = delete;
    TransferDeadlines& operator=(const TransferDeadlines&) = delete;

    void touch();
    void cancel();

    // Exchanges of every session that have started and not yet ended, finished, cancelled or
    // timed out. Lets a caller holding a hand-moved clock keep it still while data is moving.
    static int inFlight();

private:
    struct State;
    std::shared_ptr<State> state_;
};

class URLSession {
public:
    struct Configuration {
        Clock::Duration timeoutIntervalForRequest = std::chrono::seconds(60);
        Clock::Duration timeoutIntervalForResource = std::chrono::hours(24 * 7);
        // Off for a peer on this machine whose requests carry a secret: no proxy (the
        // application's or the environment's) and no HTTP cache, whatever is set up later.
        bool usesProxy = true;
        bool usesCache = true;
    };

    struct Request {
        QUrl url;
        QByteArray method = "POST";
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Replaces the configuration's request time-out for this request.
        std::optional<Clock::Duration> timeoutInterval;
    };

    // Bytes of the body sent so far and the total to send.
    using UploadProgress = std::function<void(qint64 totalBytesSent, qint64 totalBytesExpectedToSend)>;

    // Without a clock the process clock is read at each call.
    explicit URLSession(Configuration configuration, Clock* clock = nullptr);
    ~URLSession();
    URLSession(const URLSession&) = delete;
    URLSession& operator=(const URLSession&) = delete;

    const Configuration& configuration() const { return configuration_; }

    // Sends the request and waits for the whole reply. Any HTTP status is a reply; no connection,
    // a broken connection, a passed time-out or a cancelled token throws URLError (cancelled,
    // timed out, ...). Works on the main thread and resumes the caller there; upload progress is
    // reported there too. The session must outlive its calls.
    QCoro::Task<URLResponse> data(Request request, UploadProgress onUploadProgress = {}, CancellationToken token = {});

    // Sends the request and returns once the head (status and header fields) is in; the body is
    // then read while it arrives (URLSessionByteStream). Failures before the head as in data();
    // the deadlines keep running while the body is read, and a failure then comes from the
    // body's next(). Works on the main thread and resumes the caller there.
    QCoro::Task<URLStreamedResponse> bytes(Request request, CancellationToken token = {});

private:
    QNetworkAccessManager& manager();
    QNetworkRequest networkRequest(const Request& request) const;
    Clock& clock() const;

    Configuration configuration_;
    Clock* clock_;
    std::unique_ptr<QNetworkAccessManager> manager_; // made on the main thread at first use
};

} // namespace ostrel
