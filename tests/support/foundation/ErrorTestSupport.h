#pragma once
// Building the errors and failure contexts the user-facing error tests map.

#include "foundation/BackendFailureContext.h"

#include <QRegularExpression>
#include <QString>
#include <exception>
#include <optional>

namespace ostrel::test {

// A failure of "/api/transcribe" with this HTTP status (and envelope message and code).
inline BackendFailureContext failureContext(qint64 status, std::optional<QString> message = std::nullopt,
                                            std::optional<qint64> code = std::nullopt) {
    BackendFailureContext c;
    c.endpoint = QStringLiteral("/api/transcribe");
    c.httpStatus = status;
    c.responseCode = code;
    c.responseMessage = std::move(message);
    return c;
}

// `outer` thrown with `inner` nested in it (std::throw_with_nested).
template <class Inner, class Outer>
std::exception_ptr thrownAround(Inner inner, Outer outer) {
    try {
        try {
            throw inner;
        } catch (...) {
            std::throw_with_nested(outer);
        }
    } catch (...) {
        return std::current_exception();
    }
}

// "local-" and eight lower-case hex digits.
inline bool isLocalSupportID(const QString& id) {
    static const QRegularExpression form(QStringLiteral("^local-[0-9a-f]{8}$"));
    return form.match(id).hasMatch();
}

} // namespace ostrel::test
