#include "quickanswer/ZoteroLaneClient.h"

#include "foundation/URLError.h"
#include "runtime/Error.h"
#include "runtime/ServiceRegistry.h"
#include "transport/URLSession.h"

#include <QHostAddress>
#include <QJsonDocument>

namespace ostrel {

QString ZoteroContextResponse::itemIdentity() const {
    const QJsonValue key = object.value(QStringLiteral("item")).toObject().value(QStringLiteral("key"));
    return key.isString() ? key.toString() : QString();
}

bool ZoteroContextResponse::isUsable() const {
    return object.value(QStringLiteral("reader")).isObject() && object.value(QStringLiteral("item")).isObject() &&
           !itemIdentity().isEmpty();
}

ZoteroLaneClient& ZoteroLaneClient::shared() { return ServiceRegistry::instance().resolve<ZoteroLaneClient>(); }

QCoro::Task<ZoteroContextResponse> ZoteroLaneClient::get(QString path, std::chrono::milliseconds timeout,
                                                         CancellationToken token) {
    // The plug-in answers on this machine only; any other host is refused before a request.
    if (!QHostAddress(baseURL.host()).isLoopback())
        throw URLError(QNetworkReply::HostNotFoundError, QStringLiteral("the paper lane answers on loopback only"));
    static URLSession session(URLSession::Configuration{});
    URLSession::Request request;
    request.url = baseURL.resolved(QUrl(path));
    request.method = "GET";
    request.timeoutInterval = timeout;
    auto sending = session.data(std::move(request), {}, std::move(token));
    const URLResponse reply = co_await std::move(sending);
    if (reply.response.statusCode != 200)
        throw DecodingError(path, QStringLiteral("status ") + QString::number(reply.response.statusCode));
    const QJsonDocument document = QJsonDocument::fromJson(reply.body);
    if (!document.isObject()) throw DecodingError(path, QStringLiteral("not a JSON object"));
    co_return ZoteroContextResponse{document.object()};
}

} // namespace ostrel
