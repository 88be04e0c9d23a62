#include "foundation/HTTPResponse.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace ostrel {

HTTPResponse HTTPResponse::fromReply(const QNetworkReply& reply) {
    HTTPResponse response;
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    response.statusCode = status.isValid() ? status.toLongLong() : 0;
    for (const auto& [name, value] : reply.rawHeaderPairs()) response.headers.append({name, value});
    return response;
}

} // namespace ostrel
