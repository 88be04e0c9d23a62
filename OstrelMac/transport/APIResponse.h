#pragma once
// The envelope around the result of every JSON POST endpoint. Only read, never written.

#include "runtime/json/RecordCoding.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>
#include <optional>

namespace ostrel {

template <class Data>
struct APIResponse {
    qint64 code = 0;
    QString message{};
    std::optional<Data> data{}; // absent when the key is missing or null

    // Reads "code", then "message", then "data" when present and not null; the first failure stops.
    // A failure's "data" is never read: whatever shape it has, the code and message must reach the user.
    static APIResponse fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend) {
        const RecordReader r(object, coding);
        APIResponse response;
        response.code = r.required<qint64>(u"code");
        response.message = r.required<QString>(u"message");
        if (response.code == 200) response.data = r.optional<Data>(u"data");
        return response;
    }

    // The reply body; anything but a JSON object throws DecodingError.
    static APIResponse fromBody(const QByteArray& body) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(body, &error);
        if (error.error != QJsonParseError::NoError)
            throw DecodingError(QString(), QStringLiteral("invalid JSON: %1").arg(error.errorString()));
        if (!document.isObject()) throw DecodingError(QString(), QStringLiteral("expected an object"));
        return fromJson(document.object());
    }

    // The call succeeded only with code 200 and data present; otherwise the client fails it with a
    // failure context carrying the HTTP status, this code and message.
    bool isSuccess() const { return code == 200 && data.has_value(); }
};

} // namespace ostrel
