// Streamed replies: the head first, then the body piece by piece while it arrives.

#include "transport/URLSession.h"

#include "foundation/URLError.h"
#include "runtime/Executor.h"
#include "runtime/MainActor.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <optional>

namespace ostrel {

namespace {

enum class Progress { head, finished };

} // namespace

// Lives on the main thread and is destroyed there; the reply's connections die with it. The
// reply belongs to the session's network manager, which deletes it if it goes first.
struct URLSessionByteStream::Transfer {
    QPointer<QNetworkReply> reply;
    std::optional<TransferDeadlines> deadlines;
    CancellationToken::Registration cancellation;
    AsyncChannel<QByteArray> pieces;
    AsyncChannel<Progress> progress; // what bytes() waits for
    bool headSeen = false;

    ~Transfer() {
        cancellation = {};
        if (deadlines) deadlines->cancel();
        if (!reply) return;
        reply->disconnect();
        if (!reply->isFinished()) reply->abort();
        reply->deleteLater();
    }

    void onHead() {
        if (headSeen) return;
        headSeen = true;
        progress.send(Progress::head);
    }

    void onReadyRead() {
        if (deadlines) deadlines->touch();
        if (!headSeen) onHead();
        const QByteArray piece = reply->readAll();
        if (!piece.isEmpty()) pieces.send(piece);
    }

    void onLost() {
        if (deadlines) deadlines->cancel();
        pieces.finish(
            std::make_exception_ptr(URLError(QNetworkReply::OperationCanceledError, QStringLiteral("cancelled"))));
        progress.send(Progress::finished);
        progress.finish();
    }

    void onFinished() {
        if (deadlines) deadlines->cancel();
        if (failedBelowHTTP(*reply)) {
            const URLError error = URLError::fromReply(*reply);
            pieces.finish(std::make_exception_ptr(error));
        } else {
            const QByteArray rest = reply->readAll();
            if (!rest.isEmpty()) pieces.send(rest);
            pieces.finish();
        }
        progress.send(Progress::finished);
        progress.finish();
    }
};

URLSessionByteStream::URLSessionByteStream(std::shared_ptr<Transfer> transfer, AsyncChannel<QByteArray> pieces)
    : transfer_(std::move(transfer)), pieces_(std::move(pieces)) {}

URLSessionByteStream::~URLSessionByteStream() {
    if (!transfer_) return;
    if (isMainThread()) {
        transfer_.reset();
        return;
    }
    // The reply belongs to the main thread: hand the transfer back there to end it.
    auto transfer = std::move(transfer_);
    postGuarded(
        Executor::main(), [transfer]() mutable { transfer.reset(); }, [] {});
}

QCoro::Task<URLStreamedResponse> URLSession::bytes(Request request, CancellationToken token) {
    if (!isMainThread()) {
        // Started anew on the main thread, so the transfer never ends there while awaited here.
        auto onMainThread =
            onMain([this, request = std::move(request), token]() mutable { return bytes(std::move(request), token); });
        co_return co_await std::move(onMainThread);
    }
    if (token.isCancelled()) throw URLError(QNetworkReply::OperationCanceledError, QStringLiteral("cancelled"));

    const QNetworkRequest qrequest = networkRequest(request);

    auto transfer = std::make_shared<URLSessionByteStream::Transfer>();
    transfer->reply = manager().sendCustomRequest(qrequest, request.method, request.body);
    QNetworkReply* raw = transfer->reply.data();
    transfer->deadlines.emplace(raw, request.timeoutInterval.value_or(configuration_.timeoutIntervalForRequest),
                                configuration_.timeoutIntervalForResource, clock());

    // The transfer owns the reply, so these connections never outlive it.
    URLSessionByteStream::Transfer* t = transfer.get();
    QObject::connect(raw, &QNetworkReply::uploadProgress, raw, [t](qint64, qint64) { t->deadlines->touch(); });
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [t](qint64, qint64) { t->deadlines->touch(); });
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [t] {
        t->deadlines->touch();
        if (t->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) t->onHead();
    });
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [t] { t->onReadyRead(); });
    QObject::connect(raw, &QNetworkReply::finished, raw, [t] { t->onFinished(); });
    // Only when the network manager goes first: the transfer ends as cancelled.
    QObject::connect(raw, &QObject::destroyed, [t] { t->onLost(); });

    // The token may be cancelled on any thread; the abort happens on the reply's.
    std::weak_ptr<URLSessionByteStream::Transfer> weak = transfer;
    transfer->cancellation = token.onCancel([weak] {
        postGuarded(
            Executor::main(),
            [weak] {
                auto st = weak.lock();
                if (st && st->reply && !st->reply->isFinished()) st->reply->abort();
            },
            [] {});
    });
    if (raw->isFinished()) t->onFinished();

    const std::optional<Progress> first = co_await transfer->progress.next();
    QNetworkReply* reply = transfer->reply.data();
    if (!reply) throw URLError(QNetworkReply::OperationCanceledError, QStringLiteral("cancelled"));
    if ((!first || *first == Progress::finished) && failedBelowHTTP(*reply)) throw URLError::fromReply(*reply);
    URLStreamedResponse out;
    out.response = HTTPResponse::fromReply(*reply);
    AsyncChannel<QByteArray> pieces = transfer->pieces;
    out.body = std::make_unique<URLSessionByteStream>(std::move(transfer), std::move(pieces));
    co_return out;
}

} // namespace ostrel
