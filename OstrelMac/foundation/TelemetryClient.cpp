#include "foundation/TelemetryClient.h"

#include "foundation/EnvelopeTelemetryClient.h"

namespace ostrel {

TelemetryEvent TelemetryClient::composeEvent(const QString& message, std::optional<QString> userID,
                                             const std::function<void(TelemetryScope&)>& configureScope,
                                             const std::function<void(TelemetryEvent&)>& beforeSend) {
    TelemetryEvent event;
    event.message = message;
    event.userID = std::move(userID);
    TelemetryScope scope(event);
    if (configureScope) configureScope(scope);
    if (beforeSend) beforeSend(event);
    return event;
}

std::shared_ptr<TelemetryClient> TelemetryClient::forDSN(const QString& dsn) {
    if (auto endpoint = EnvelopeTelemetryClient::parseDSN(dsn))
        return std::make_shared<EnvelopeTelemetryClient>(std::move(*endpoint));
    return std::make_shared<NullTelemetryClient>();
}

} // namespace ostrel
