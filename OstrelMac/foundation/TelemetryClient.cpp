#include "foundation/TelemetryClient.h"

#include "foundation/EnvelopeTelemetryClient.h"

namespace ostrel {

QString toString(TelemetryLevel level) {
    switch (level) {
    case TelemetryLevel::info:
        return QStringLiteral("info");
    case TelemetryLevel::warning:
        return QStringLiteral("warning");
    }
    return {};
}

std::shared_ptr<TelemetryClient> TelemetryClient::forDSN(const QString& dsn) {
    if (auto endpoint = EnvelopeTelemetryClient::parseDSN(dsn))
        return std::make_shared<EnvelopeTelemetryClient>(std::move(*endpoint));
    return std::make_shared<NullTelemetryClient>();
}

} // namespace ostrel
