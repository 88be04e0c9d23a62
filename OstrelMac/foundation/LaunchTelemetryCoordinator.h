#pragma once
// Per-launch telemetry state: makes the launch event and the identity event each happen at
// most once, the identity event always after the launch event. The launch event itself is
// sent by CrashReporter. Used on the GUI thread.

#include "runtime/json/EnumText.h"
#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>

namespace ostrel {

class TelemetryClient;

// Where the coordinator's events go.
class TelemetrySink {
public:
    virtual ~TelemetrySink() = default;
    virtual bool isEnabled() const = 0;
    virtual void setUser(const QString& id) = 0;
    // Drops the user set before, so later events carry none.
    virtual void clearUser() {}
    // One message event at level info with these tags.
    virtual void capture(const QString& event, const QList<std::pair<QString, QString>>& tags) = 0;
};

// The sink on the crash and telemetry reporting client.
class SentryTelemetrySink : public TelemetrySink {
public:
    explicit SentryTelemetrySink(std::shared_ptr<TelemetryClient> client);
    bool isEnabled() const override;
    void setUser(const QString& id) override;
    void clearUser() override;
    void capture(const QString& event, const QList<std::pair<QString, QString>>& tags) override;

private:
    std::shared_ptr<TelemetryClient> client_;
};

class LaunchTelemetryCoordinator {
public:
    enum class BindReason { sessionRestore, freshLogin };

    struct IdentityBind {
        QString userID;
        BindReason reason;
    };

    explicit LaunchTelemetryCoordinator(std::shared_ptr<TelemetrySink> sink);

    // Created on first use with a sink on the crash reporter's client.
    static LaunchTelemetryCoordinator& shared();

    QString launchId;          // a fresh UUID, upper case
    QDateTime launchStartedAt; // when the coordinator was made
    bool hasEmittedLaunch = false;
    bool hasEmittedIdentityBound = false;
    std::optional<IdentityBind> pendingIdentityBind;

    // Sends "app_launch_identity_bound" once per launch; later calls do nothing.
    void emitIdentityBound(const QString& userId, BindReason reason);

    // Binds the signed-in user to this launch: sets the running reporting client's user, then,
    // unless the identity was reported already, reports it now when the launch event has gone
    // out, else keeps it in pendingIdentityBind until it does.
    void bindIdentity(const QString& userID, BindReason reason);
    // After a sign-out or an expired session: clears the running client's user and any binding
    // still waiting for the launch event.
    void forgetIdentity();

private:
    std::shared_ptr<TelemetrySink> sink_;
};

constexpr auto enumText(LaunchTelemetryCoordinator::BindReason) {
    using enum LaunchTelemetryCoordinator::BindReason;
    return std::to_array<EnumCase<LaunchTelemetryCoordinator::BindReason>>({
        {sessionRestore, "session_restore"},
        {freshLogin, "fresh_login"},
    });
}

} // namespace ostrel
