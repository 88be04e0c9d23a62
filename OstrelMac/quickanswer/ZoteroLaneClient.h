#pragma once
// The paper lane's only channel to the Zotero plug-in: plain HTTP GET to 127.0.0.1:23119 with the
// pairing token, one fixed deadline per request, every reply checked and every failure turned
// into one ZoteroLaneError naming its stage. Main-thread confined (the HTTP session lives there);
// requests share no state, so several may be in flight.

#include "foundation/HTTPResponse.h"
#include "quickanswer/ZoteroLaneError.h"
#include "quickanswer/ZoteroLaneRecords.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"
#include "transport/URLSession.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <utility>

namespace ostrel {

struct ZoteroLaneTransport {
    // The body bytes and the HTTP head (none for a reply that is not HTTP).
    struct Reply {
        QByteArray data;
        std::optional<HTTPResponse> response;
    };

    bool requiresPairingToken = true;
    std::function<QCoro::Task<Reply>(URLSession::Request request, CancellationToken token)> send;

    // One session without caches or proxies; replies above kMaxReplyBytes are refused.
    static ZoteroLaneTransport live();
    static constexpr qint64 kMaxReplyBytes = qint64(16) << 20;
};

struct ZoteroPairingTokenProvider {
    // The token text as stored; throws when it cannot be read.
    std::function<QString()> load;

    // "zotero-pairing.token" in the application's support folder, written by the plug-in's
    // pairing and only ever read here.
    static ZoteroPairingTokenProvider live();
    static inline const QString kFileName = QStringLiteral("zotero-pairing.token");
};

struct ZoteroLaneTimeouts {
    double ping = 0.15;
    double context = 0.15;
    double resolve = 0.3;
    double crop = 1.5;
    double structure = 1.0;
    friend bool operator==(const ZoteroLaneTimeouts&, const ZoteroLaneTimeouts&) = default;
};

class ZoteroLaneClient {
public:
    using QueryItems = QList<std::pair<QString, QString>>;
    using TransportResult = ZoteroLaneTransport::Reply;
    struct PingCache {
        bool value = false;
        QDateTime expiresAt;
    };

    ZoteroLaneClient(QUrl baseURL, ZoteroLaneTransport transport, ZoteroLaneTimeouts timeouts,
                     ZoteroPairingTokenProvider tokenProvider, Clock* clock = nullptr);

    // http://127.0.0.1:23119 with the live transport and token file.
    static ZoteroLaneClient& shared();
    static QUrl defaultBaseURL() { return QUrl(QStringLiteral("http://127.0.0.1:23119")); }

    // The reader; with both ends of the turn window also what happened inside it.
    QCoro::Task<ZoteroContextResponse> fetchContext(std::optional<qint64> turnBeginEpochMs = std::nullopt,
                                                    std::optional<qint64> turnEndEpochMs = std::nullopt,
                                                    CancellationToken token = {});
    QCoro::Task<ZoteroResolveResponse> resolve(ZoteroLaneIdentity identity, ZoteroLaneTarget target,
                                               CancellationToken token = {});
    QCoro::Task<ZoteroCropResponse> crop(ZoteroLaneIdentity identity, ZoteroCropRequest request,
                                         CancellationToken token = {});
    // The whole page, rendered.
    QCoro::Task<ZoteroCropResponse> page(ZoteroLaneIdentity identity, qint64 pageIndex, CancellationToken token = {});
    QCoro::Task<ZoteroStructureResponse> structure(ZoteroLaneIdentity identity, CancellationToken token = {});
    QCoro::Task<ZoteroLabelsResponse> fetchLabels(ZoteroLaneIdentity identity, CancellationToken token = {});

    // One GET: the reply read as Reply, or a ZoteroLaneError of `stage`, or CancellationError.
    template <class Reply>
    QCoro::Task<Reply> get(QString path, ZoteroLaneStage stage, QueryItems queryItems, double timeout,
                           CancellationToken token = {});

    // "schemaVersion", "libraryID", "attachmentKey".
    static QueryItems identityQueryItems(const ZoteroLaneIdentity& identity);
    // At most eight significant digits, a point as separator, exponent below 1e-4 and from 1e8.
    static QString formatNumber(double value);

    const QUrl baseURL;
    const ZoteroLaneTransport transport;
    const ZoteroLaneTimeouts timeouts;
    const ZoteroPairingTokenProvider tokenProvider;

private:
    // Sends and checks the status and the "ok" flag; an error reply is thrown as `plugin`.
    QCoro::Task<QJsonObject> getObject(QString path, ZoteroLaneStage stage, QueryItems queryItems, double timeout,
                                       CancellationToken token);
    // The request against its deadline: a reply after it is never used.
    QCoro::Task<TransportResult> perform(URLSession::Request request, ZoteroLaneStage stage, double timeout,
                                         CancellationToken token);
    Clock& clock() const;

    Clock* clock_;
    std::optional<PingCache> pingCache; // no operation pings yet
};

template <class Reply>
QCoro::Task<Reply> ZoteroLaneClient::get(QString path, ZoteroLaneStage stage, QueryItems queryItems, double timeout,
                                         CancellationToken token) {
    auto fetching = getObject(std::move(path), stage, std::move(queryItems), timeout, std::move(token));
    const QJsonObject object = co_await std::move(fetching);
    try {
        co_return Reply::fromJson(object);
    } catch (const CodingError& e) {
        throw ZoteroLaneError::invalidContract(stage, e.description());
    }
}

} // namespace ostrel
