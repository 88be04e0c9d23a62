#include "foundation/URLError.h"

#include <QMetaEnum>
#include <QPointer>

namespace ostrel {

namespace {
constexpr const char* kTimedOutProperty = "ostrel.deadlineExpired";

QString codeName(QNetworkReply::NetworkError code) {
    const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
    return name ? QString::fromLatin1(name) : QString::number(int(code));
}
} // namespace

URLError::URLError(QNetworkReply::NetworkError code, QString detail)
    : Error(detail.isEmpty() ? QStringLiteral("URLError %1").arg(codeName(code))
                             : QStringLiteral("URLError %1: %2").arg(codeName(code), detail)),
      code_(code) {}

URLError URLError::fromReply(const QNetworkReply& reply) {
    QNetworkReply::NetworkError code = reply.error();
    if (code == QNetworkReply::OperationCanceledError && wasMarkedTimedOut(reply)) code = QNetworkReply::TimeoutError;
    return URLError(code, reply.errorString());
}

TimerHandle URLError::armDeadline(QNetworkReply* reply, Clock::Duration timeout, Clock& clock) {
    QPointer<QNetworkReply> guard(reply);
    return clock.after(timeout, reply, [guard] {
        if (!guard || guard->isFinished()) return;
        markTimedOut(*guard);
        guard->abort();
    });
}

void URLError::markTimedOut(QNetworkReply& reply) { reply.setProperty(kTimedOutProperty, true); }

bool URLError::wasMarkedTimedOut(const QNetworkReply& reply) { return reply.property(kTimedOutProperty).toBool(); }

} // namespace ostrel
