#include "transport/URLSession.h"

#include "foundation/URLError.h"
#include "runtime/Executor.h"
#include "runtime/MainActor.h"

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <atomic>

namespace ostrel {

// ---- TransferDeadlines -------------------------------------------------------------------------

namespace {
std::atomic<int> liveCount{0};
} // namespace

struct TransferDeadlines::State {
    QPointer<QNetworkReply> reply;
    Clock* clock = nullptr;
    Clock::Duration requestTimeout{};
    Clock::Duration lastActivity{};
    TimerHandle requestTimer;
    TimerHandle resourceTimer;
    bool stopped = false;

    void stop() {
        if (!stopped) liveCount.fetch_sub(1, std::memory_order_relaxed);
        stopped = true;
        requestTimer.cancel();
        resourceTimer.cancel();
    }

    void expire() {
        stop();
        if (!reply || reply->isFinished()) return;
        URLError::markTimedOut(*reply);
        reply->abort();
    }

    // One timer at a time for the request time-out: when it fires early because data moved in
    // the meantime, it waits out the rest from the last movement.
    static void armRequestTimer(const std::shared_ptr<State>& state, Clock::Duration wait) {
        std::weak_ptr<State> weak = state;
        state->requestTimer = state->clock->after(wait, state->reply, [weak] {
            auto st = weak.lock();
            if (!st || st->stopped) return;
            const Clock::Duration quiet = st->clock->uptime() - st->lastActivity;
            if (quiet >= st->requestTimeout)
                st->expire();
            else
                armRequestTimer(st, st->requestTimeout - quiet);
        });
    }
};

TransferDeadlines::TransferDeadlines(QNetworkReply* reply, Clock::Duration requestTimeout,
                                     Clock::Duration resourceTimeout, Clock& clock)
    : state_(std::make_shared<State>()) {
    liveCount.fetch_add(1, std::memory_order_relaxed);
    state_->reply = reply;
    state_->clock = &clock;
    state_->requestTimeout = requestTimeout;
    state_->lastActivity = clock.uptime();
    State::armRequestTimer(state_, requestTimeout);
    std::weak_ptr<State> weak = state_;
    state_->resourceTimer = clock.after(resourceTimeout, reply, [weak] {
        if (auto st = weak.lock(); st && !st->stopped) st->expire();
    });
}

TransferDeadlines::~TransferDeadlines() { cancel(); }

void TransferDeadlines::touch() { state_->lastActivity = state_->clock->uptime(); }

void TransferDeadlines::cancel() { state_->stop(); }

int TransferDeadlines::inFlight() { return liveCount.load(std::memory_order_relaxed); }

// ---- URLSession --------------------------------------------------------------------------------

bool failedBelowHTTP(const QNetworkReply& reply) {
    if (reply.error() == QNetworkReply::NoError) return false;
    if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) return true;
    // With a status line in hand only the network and proxy layers, or a transfer that broke
    // off (ProtocolFailureError), make it a transport failure; 4xx/5xx map to other codes.
    const int c = int(reply.error());
    return (c >= 1 && c <= 199) || reply.error() == QNetworkReply::ProtocolFailure;
}

namespace {

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const {
        if (!reply) return;
        reply->disconnect();
        reply->deleteLater();
    }
};

} // namespace

URLSession::URLSession(Configuration configuration, Clock* clock) : configuration_(configuration), clock_(clock) {}

URLSession::~URLSession() {
    // The manager belongs to the main thread; a session released elsewhere hands it back there.
    if (manager_ && !isMainThread()) manager_.release()->deleteLater();
}

Clock& URLSession::clock() const { return clock_ ? *clock_ : Clock::shared(); }

QNetworkAccessManager& URLSession::manager() {
    assertMainThread();
    if (!manager_) {
        manager_ = std::make_unique<QNetworkAccessManager>();
        // Time-outs are ours, on the clock.
        manager_->setTransferTimeout(0);
        if (!configuration_.usesProxy) manager_->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }
    return *manager_;
}

QNetworkRequest URLSession::networkRequest(const Request& request) const {
    QNetworkRequest qrequest(request.url);
    for (const auto& [name, value] : request.headers) qrequest.setRawHeader(name, value);
    qrequest.setTransferTimeout(0);
    if (!configuration_.usesCache) {
        qrequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        qrequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    }
    return qrequest;
}

QCoro::Task<URLResponse> URLSession::data(Request request, UploadProgress onUploadProgress, CancellationToken token) {
    if (!isMainThread()) {
        // Started anew on the main thread, so the transfer never ends there while awaited here.
        auto onMainThread = onMain([this, request = std::move(request), progress = std::move(onUploadProgress),
                                    token]() mutable { return data(std::move(request), std::move(progress), token); });
        co_return co_await std::move(onMainThread);
    }
    if (token.isCancelled()) throw URLError(QNetworkReply::OperationCanceledError, QStringLiteral("cancelled"));

    const QNetworkRequest qrequest = networkRequest(request);

    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(
        manager().sendCustomRequest(qrequest, request.method, request.body));
    QNetworkReply* raw = reply.get();

    TransferDeadlines deadlines(raw, request.timeoutInterval.value_or(configuration_.timeoutIntervalForRequest),
                                configuration_.timeoutIntervalForResource, clock());
    QObject::connect(raw, &QNetworkReply::uploadProgress, raw,
                     [&deadlines, progress = std::move(onUploadProgress)](qint64 sent, qint64 total) {
                         // Only while the body is still going out: the report that all of it
                         // is out comes late, through the network thread, and would restart the
                         // wait for the reply at some arbitrary later moment.
                         if (sent < total) deadlines.touch();
                         if (progress) progress(sent, total);
                     });
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [&deadlines](qint64, qint64) { deadlines.touch(); });
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [&deadlines] { deadlines.touch(); });

    // The token may be cancelled on any thread; the abort happens on the reply's.
    auto guard = std::make_shared<QPointer<QNetworkReply>>(raw);
    const CancellationToken::Registration cancellation = token.onCancel([guard] {
        postGuarded(
            Executor::main(),
            [guard] {
                if (*guard && !(*guard)->isFinished()) (*guard)->abort();
            },
            [] {});
    });

    if (!raw->isFinished()) co_await qCoro(raw).waitForFinished(std::chrono::milliseconds(-1));
    deadlines.cancel();
    raw->disconnect();

    if (failedBelowHTTP(*raw)) throw URLError::fromReply(*raw);
    co_return URLResponse{HTTPResponse::fromReply(*raw), raw->readAll()};
}

} // namespace ostrel
