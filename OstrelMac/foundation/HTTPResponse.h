#pragma once
// The parts of an HTTP reply that failure handling reads: the status and the header fields
// exactly as received (names in their own case, values as bytes).

#include <QByteArray>
#include <QList>
#include <utility>

class QNetworkReply;

namespace ostrel {

struct HTTPResponse {
    using Header = std::pair<QByteArray, QByteArray>;

    qint64 statusCode = 0;
    QList<Header> headers;

    // The reply's status (0 when no HTTP status arrived) and its raw header fields.
    static HTTPResponse fromReply(const QNetworkReply& reply);
};

} // namespace ostrel
