#include "quickanswer/ZoteroLaneClient.h"

#include "foundation/AppLogger.h"
#include "foundation/URLError.h"
#include "runtime/AppPaths.h"
#include "runtime/RegularFileReader.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/TaskGroup.h"
#include "runtime/Text.h"

#include <QStringDecoder>
#include <charconv>
#include <chrono>
#include <cmath>

namespace ostrel {

namespace {

class PairingTokenUnavailable : public Error {
public:
    explicit PairingTokenUnavailable(QString why) : Error(std::move(why)) {}
};

Clock::Duration seconds(double s) {
    if (!(s > 0)) return Clock::Duration::zero(); // a negative or NaN time-out counts as none
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(s));
}

QByteArray encodeQuery(const ZoteroLaneClient::QueryItems& items) {
    // Unreserved characters only, so no name or value can add or change a parameter.
    QByteArray out;
    for (const auto& [name, value] : items) {
        if (!out.isEmpty()) out += '&';
        out += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

} // namespace

ZoteroLaneTransport ZoteroLaneTransport::live() {
    ZoteroLaneTransport transport;
    transport.requiresPairingToken = true;
    transport.send = [](URLSession::Request request, CancellationToken token) -> QCoro::Task<Reply> {
        // The plug-in is on this machine and the pairing token rides along: no proxy, no cache.
        static URLSession session([] {
            URLSession::Configuration local;
            local.usesProxy = false;
            local.usesCache = false;
            return local;
        }());
        auto sending = session.bytes(std::move(request), token);
        URLStreamedResponse streamed = co_await std::move(sending);
        Reply reply;
        if (streamed.response.statusCode != 0) reply.response = streamed.response;
        for (;;) {
            auto reading = streamed.body->next();
            const std::optional<QByteArray> piece = co_await std::move(reading);
            if (!piece) break;
            if (reply.data.size() + piece->size() > kMaxReplyBytes)
                throw URLError(QNetworkReply::UnknownContentError, QStringLiteral("the reply is larger than 16 MiB"));
            reply.data += *piece;
        }
        co_return reply;
    };
    return transport;
}

ZoteroPairingTokenProvider ZoteroPairingTokenProvider::live() {
    return ZoteroPairingTokenProvider{[] {
        const QString path = AppPaths::shared().applicationSupport() + QLatin1Char('/') + kFileName;
        const RegularFileReader::Result read = RegularFileReader::read(path, 64 * 1024);
        if (!read.ok()) throw PairingTokenUnavailable(read.missing() ? QStringLiteral("no token file") : read.error);
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = utf8(read.bytes);
        if (utf8.hasError()) throw PairingTokenUnavailable(QStringLiteral("the token file is not UTF-8"));
        return text;
    }};
}

ZoteroLaneClient::ZoteroLaneClient(QUrl baseURL, ZoteroLaneTransport transport, ZoteroLaneTimeouts timeouts,
                                   ZoteroPairingTokenProvider tokenProvider, Clock* clock)
    : baseURL(std::move(baseURL)), transport(std::move(transport)), timeouts(timeouts),
      tokenProvider(std::move(tokenProvider)), clock_(clock) {}

ZoteroLaneClient& ZoteroLaneClient::shared() {
    return ServiceRegistry::instance().resolve<ZoteroLaneClient>([] {
        return std::make_shared<ZoteroLaneClient>(defaultBaseURL(), ZoteroLaneTransport::live(), ZoteroLaneTimeouts{},
                                                  ZoteroPairingTokenProvider::live());
    });
}

Clock& ZoteroLaneClient::clock() const { return clock_ ? *clock_ : Clock::shared(); }

ZoteroLaneClient::QueryItems ZoteroLaneClient::identityQueryItems(const ZoteroLaneIdentity& identity) {
    return {{QStringLiteral("schemaVersion"), kZoteroLaneSchemaVersion},
            {QStringLiteral("libraryID"), QString::number(identity.libraryID)},
            {QStringLiteral("attachmentKey"), identity.attachmentKey}};
}

QString ZoteroLaneClient::formatNumber(double value) {
    // Behaves as "%.8g" in the POSIX locale, whatever locale the process runs in.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 8);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QCoro::Task<ZoteroContextResponse> ZoteroLaneClient::fetchContext(std::optional<qint64> turnBeginEpochMs,
                                                                  std::optional<qint64> turnEndEpochMs,
                                                                  CancellationToken token) {
    QueryItems items;
    if (turnBeginEpochMs && turnEndEpochMs)
        items = {{QStringLiteral("turnBeginEpochMs"), QString::number(*turnBeginEpochMs)},
                 {QStringLiteral("turnEndEpochMs"), QString::number(*turnEndEpochMs)}};
    return get<ZoteroContextResponse>(QStringLiteral("/ostrel/context"), ZoteroLaneStage::context, std::move(items),
                                      timeouts.context, std::move(token));
}

QCoro::Task<ZoteroResolveResponse> ZoteroLaneClient::resolve(ZoteroLaneIdentity identity, ZoteroLaneTarget target,
                                                             CancellationToken token) {
    QueryItems items = identityQueryItems(identity);
    items.append({QStringLiteral("pageIndex"), QString::number(target.pageIndex)});
    items.append({QStringLiteral("x"), formatNumber(target.x)});
    items.append({QStringLiteral("y"), formatNumber(target.y)});
    if (target.x2 && target.y2) {
        items.append({QStringLiteral("x2"), formatNumber(*target.x2)});
        items.append({QStringLiteral("y2"), formatNumber(*target.y2)});
    }
    return get<ZoteroResolveResponse>(QStringLiteral("/ostrel/resolve"), ZoteroLaneStage::resolve, std::move(items),
                                      timeouts.resolve, std::move(token));
}

QCoro::Task<ZoteroCropResponse> ZoteroLaneClient::crop(ZoteroLaneIdentity identity, ZoteroCropRequest request,
                                                       CancellationToken token) {
    QueryItems items = identityQueryItems(identity);
    items.append({QStringLiteral("pageIndex"), QString::number(request.pageIndex)});
    items.append({QStringLiteral("x"), formatNumber(request.rect.x1)});
    items.append({QStringLiteral("y"), formatNumber(request.rect.y1)});
    items.append({QStringLiteral("x2"), formatNumber(request.rect.x2)});
    items.append({QStringLiteral("y2"), formatNumber(request.rect.y2)});
    items.append({QStringLiteral("pad"), formatNumber(request.pad)});
    items.append({QStringLiteral("mode"), toString(request.mode)});
    return get<ZoteroCropResponse>(QStringLiteral("/ostrel/crop"), ZoteroLaneStage::crop, std::move(items),
                                   timeouts.crop, std::move(token));
}

QCoro::Task<ZoteroCropResponse> ZoteroLaneClient::page(ZoteroLaneIdentity identity, qint64 pageIndex,
                                                       CancellationToken token) {
    QueryItems items = identityQueryItems(identity);
    items.append({QStringLiteral("pageIndex"), QString::number(pageIndex)});
    items.append({QStringLiteral("mode"), toString(ZoteroCropMode::page)});
    return get<ZoteroCropResponse>(QStringLiteral("/ostrel/crop"), ZoteroLaneStage::crop, std::move(items),
                                   timeouts.crop, std::move(token));
}

QCoro::Task<ZoteroStructureResponse> ZoteroLaneClient::structure(ZoteroLaneIdentity identity, CancellationToken token) {
    return get<ZoteroStructureResponse>(QStringLiteral("/ostrel/structure"), ZoteroLaneStage::structure,
                                        identityQueryItems(identity), timeouts.structure, std::move(token));
}

QCoro::Task<ZoteroLabelsResponse> ZoteroLaneClient::fetchLabels(ZoteroLaneIdentity identity, CancellationToken token) {
    // Labels have no time-out of their own; they take the structure's.
    return get<ZoteroLabelsResponse>(QStringLiteral("/ostrel/labels"), ZoteroLaneStage::labels,
                                     identityQueryItems(identity), timeouts.structure, std::move(token));
}

QCoro::Task<QJsonObject> ZoteroLaneClient::getObject(QString path, ZoteroLaneStage stage, QueryItems queryItems,
                                                     double timeout, CancellationToken token) {
    QUrl url = baseURL;
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) throw ZoteroLaneError::invalidURL(stage);
    url.setPath(path);
    url.setQuery(queryItems.isEmpty() ? QString() : QString::fromLatin1(encodeQuery(queryItems)), QUrl::StrictMode);
    if (queryItems.isEmpty()) url.setQuery(QString());
    if (!url.isValid()) throw ZoteroLaneError::invalidURL(stage);

    URLSession::Request request;
    request.url = url;
    request.method = "GET";
    request.timeoutInterval = seconds(timeout);

    if (transport.requiresPairingToken) {
        QString tokenText;
        try {
            tokenText = tokenProvider.load();
        } catch (...) {
            AppLogger::shared().log(AppLogger::Level::warn, AppLogger::Event::zoteroLaneRoute,
                                    {{QStringLiteral("action"), QStringLiteral("pairing_token_unavailable")},
                                     {QStringLiteral("stage"), toString(stage)}});
            throw ZoteroLaneError::invalidContract(stage, QStringLiteral("Zotero pairing token is unavailable"));
        }
        tokenText = trimmedWhitespaceAndNewlines(tokenText);
        if (tokenText.isEmpty()) {
            AppLogger::shared().log(AppLogger::Level::warn, AppLogger::Event::zoteroLaneRoute,
                                    {{QStringLiteral("action"), QStringLiteral("pairing_token_empty")},
                                     {QStringLiteral("stage"), toString(stage)}});
            throw ZoteroLaneError::invalidContract(stage, QStringLiteral("Zotero pairing token is unavailable"));
        }
        request.headers.append({QByteArrayLiteral("X-Ostrel-Token"), tokenText.toUtf8()});
    }

    auto performing = perform(std::move(request), stage, timeout, token);
    const TransportResult result = co_await std::move(performing);

    if (!result.response) throw ZoteroLaneError::invalidHTTPResponse(stage);
    const qint64 status = result.response->statusCode;
    if (status < 200 || status > 299) throw ZoteroLaneError::httpStatus(stage, int(status));

    try {
        const QJsonObject object = parseZoteroReplyObject(result.data);
        if (ZoteroOKEnvelope::fromJson(object).ok) co_return object;
        const ZoteroErrorResponse refusal = ZoteroErrorResponse::fromJson(object);
        throw ZoteroLaneError::plugin(stage, refusal.error, refusal.message);
    } catch (const CodingError& e) {
        throw ZoteroLaneError::invalidContract(stage, e.description());
    }
}

QCoro::Task<ZoteroLaneClient::TransportResult>
ZoteroLaneClient::perform(URLSession::Request request, ZoteroLaneStage stage, double timeout, CancellationToken token) {
    TaskGroup<TransportResult> group(token);
    const auto send = transport.send;
    group.addTask([send, request = std::move(request)](CancellationToken t) { return send(request, t); });
    Clock* clock = &this->clock();
    const Clock::Duration limit = seconds(timeout);
    group.addTask([clock, limit, stage](CancellationToken t) -> QCoro::Task<TransportResult> {
        auto sleeping = clock->sleep(limit, t);
        co_await std::move(sleeping);
        throw ZoteroLaneError::timeout(stage);
    });

    std::exception_ptr failure;
    std::optional<TransportResult> result;
    try {
        auto first = group.next();
        result = co_await std::move(first);
    } catch (...) {
        failure = std::current_exception();
    }
    group.cancelAll();
    auto draining = group.waitForAll();
    co_await std::move(draining);

    if (!failure && !result)
        throw ZoteroLaneError::transport(stage, QStringLiteral("request task ended without a result"));
    if (!failure) co_return std::move(*result);
    try {
        std::rethrow_exception(failure);
    } catch (const ZoteroLaneError&) {
        throw;
    } catch (const URLError& e) {
        if (e.isTimedOut()) throw ZoteroLaneError::timeout(stage);
        if (e.isCancelled() && token.isCancelled()) throw CancellationError();
        throw ZoteroLaneError::transport(stage, e.description());
    } catch (const CancellationError&) {
        throw CancellationError();
    } catch (...) {
        throw ZoteroLaneError::transport(stage, describe(std::current_exception()));
    }
}

} // namespace ostrel
