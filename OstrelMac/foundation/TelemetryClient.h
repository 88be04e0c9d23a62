#pragma once
// The crash and telemetry reporting client, as the rest of the app sees it. CrashReporter
// configures it and sends every named event through it; which service sits behind it is
// the client's business. With no reporting address configured the null client is used.

#include "runtime/json/EnumText.h"
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

enum class TelemetryLevel { info, warning };
constexpr auto enumText(TelemetryLevel) {
    using enum TelemetryLevel;
    return std::to_array<EnumCase<TelemetryLevel>>({{info, "info"}, {warning, "warning"}});
}

struct TelemetryAttachment {
    QByteArray data;
    QString filename;
    QString contentType;

    bool operator==(const TelemetryAttachment&) const = default;
};

// One message event as it leaves the app.
struct TelemetryEvent {
    QString message;
    TelemetryLevel level = TelemetryLevel::info;
    QMap<QString, QString> tags;
    QMap<QString, QMap<QString, QString>> contexts;
    QList<TelemetryAttachment> attachments;
    std::optional<QString> userID; // the client's current user when the event was captured
};

// What a scope callback may set on the event being captured.
class TelemetryScope {
public:
    explicit TelemetryScope(TelemetryEvent& event) : event_(event) {}
    void setTag(const QString& key, const QString& value) { event_.tags.insert(key, value); }
    void setContext(const QString& key, const QMap<QString, QString>& value) { event_.contexts.insert(key, value); }
    void setLevel(TelemetryLevel level) { event_.level = level; }
    void addAttachment(TelemetryAttachment attachment) { event_.attachments.append(std::move(attachment)); }

private:
    TelemetryEvent& event_;
};

struct TelemetryOptions {
    QString dsn;
    bool enableAutoSessionTracking = false;
    bool enableAutoPerformanceTracing = false;
    double tracesSampleRate = 0.0;
    bool enableMetricKit = false;
    // Sees every event before it leaves and may rewrite its tags; it never drops one.
    std::function<void(TelemetryEvent&)> beforeSend;
};

class TelemetryClient {
public:
    virtual ~TelemetryClient() = default;

    // Starts the client; `configure` fills the options.
    virtual void start(const std::function<void(TelemetryOptions&)>& configure) = 0;
    // True once started and able to send.
    virtual bool isEnabled() const = 0;
    // Captures one message. True when the running client took the event for sending;
    // false when it was dropped (not started, not configured).
    virtual bool captureMessage(const QString& message, const std::function<void(TelemetryScope&)>& configureScope) = 0;
    // Captures one message and waits for the service's answer: true only when it accepted the
    // event within `timeout`. Blocks the calling thread, so never call it on the GUI thread.
    // Clients that cannot tell answer as captureMessage does.
    virtual bool sendAndConfirm(const QString& message, const std::function<void(TelemetryScope&)>& configureScope,
                                std::chrono::milliseconds timeout) {
        (void)timeout;
        return captureMessage(message, configureScope);
    }
    // Attaches a user identifier to later events; nullopt clears it.
    virtual void setUser(const std::optional<QString>& userID) = 0;

    // The client for a reporting address (the "OstrelTelemetryDSN" build setting):
    // the null client when it is empty or malformed.
    static std::shared_ptr<TelemetryClient> forDSN(const QString& dsn);

protected:
    // The event a capture hands on: the message and the user, filled in by the scope callback,
    // then seen by the before-send callback. Clients call it outside their locks.
    static TelemetryEvent composeEvent(const QString& message, std::optional<QString> userID,
                                       const std::function<void(TelemetryScope&)>& configureScope,
                                       const std::function<void(TelemetryEvent&)>& beforeSend);
};

// Reports nothing: used when no reporting address is configured.
class NullTelemetryClient : public TelemetryClient {
public:
    void start(const std::function<void(TelemetryOptions&)>&) override {}
    bool isEnabled() const override { return false; }
    bool captureMessage(const QString&, const std::function<void(TelemetryScope&)>&) override { return false; }
    void setUser(const std::optional<QString>&) override {}
};

} // namespace ostrel
