#include "foundation/LaunchTelemetryCoordinator.h"

#include "foundation/CrashReporter.h"
#include "foundation/TelemetryClient.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"

namespace ostrel {

SentryTelemetrySink::SentryTelemetrySink(std::shared_ptr<TelemetryClient> client) : client_(std::move(client)) {}

bool SentryTelemetrySink::isEnabled() const { return client_ && client_->isEnabled(); }

void SentryTelemetrySink::setUser(const QString& id) {
    if (client_) client_->setUser(id);
}

void SentryTelemetrySink::clearUser() {
    if (client_) client_->setUser(std::nullopt);
}

void SentryTelemetrySink::capture(const QString& event, const QList<std::pair<QString, QString>>& tags) {
    if (!client_) return;
    client_->captureMessage(event, [&](TelemetryScope& scope) {
        for (const auto& [key, value] : tags) scope.setTag(key, value);
        scope.setLevel(TelemetryLevel::info);
    });
}

LaunchTelemetryCoordinator::LaunchTelemetryCoordinator(std::shared_ptr<TelemetrySink> sink)
    : launchId(newUuidUpper()), launchStartedAt(Clock::shared().now()), sink_(std::move(sink)) {}

LaunchTelemetryCoordinator& LaunchTelemetryCoordinator::shared() {
    return ServiceRegistry::instance().resolve<LaunchTelemetryCoordinator>([] {
        return std::make_shared<LaunchTelemetryCoordinator>(
            std::make_shared<SentryTelemetrySink>(CrashReporter::shared().client()));
    });
}

void LaunchTelemetryCoordinator::emitIdentityBound(const QString& userId, BindReason reason) {
    if (hasEmittedIdentityBound) return;
    hasEmittedIdentityBound = true;
    const qint64 elapsedMs = launchStartedAt.msecsTo(Clock::shared().now());
    sink_->capture(QStringLiteral("app_launch_identity_bound"),
                   {{QStringLiteral("launch_id"), launchId},
                    {QStringLiteral("user_id"), userId},
                    {QStringLiteral("bind_reason"), toString(reason)},
                    {QStringLiteral("time_since_launch_ms"), QString::number(elapsedMs)}});
}

void LaunchTelemetryCoordinator::bindIdentity(const QString& userID, BindReason reason) {
    if (sink_->isEnabled()) sink_->setUser(userID);
    if (hasEmittedIdentityBound) return;
    if (hasEmittedLaunch)
        emitIdentityBound(userID, reason);
    else
        pendingIdentityBind = IdentityBind{userID, reason};
}

void LaunchTelemetryCoordinator::forgetIdentity() {
    if (sink_->isEnabled()) sink_->clearUser();
    pendingIdentityBind.reset();
}

} // namespace ostrel
