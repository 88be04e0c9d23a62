#pragma once
// A telemetry client for tests: keeps every captured event (after the before-send
// callback, as the service would receive it) and every user change. Thread-safe.

#include "foundation/TelemetryClient.h"

#include <mutex>

namespace ostrel {

class RecordingTelemetryClient : public TelemetryClient {
public:
    void start(const std::function<void(TelemetryOptions&)>& configure) override;
    bool isEnabled() const override;
    bool captureMessage(const QString& message, const std::function<void(TelemetryScope&)>& configureScope) override;
    void setUser(const std::optional<QString>& userID) override;

    // When false the started client refuses events, as a full queue or a broken transport would.
    void setAcceptsEvents(bool accepts);

    bool wasStarted() const;
    int startCount() const;
    TelemetryOptions options() const;
    // Events taken for sending, in order.
    QList<TelemetryEvent> events() const;
    QList<TelemetryEvent> events(const QString& message) const;
    // Captures the client did not take (not started, or refusing).
    int droppedCount() const;
    std::optional<QString> currentUser() const;
    QList<std::optional<QString>> userChanges() const;

private:
    mutable std::mutex mutex_;
    int startCount_ = 0;
    bool accepts_ = true;
    TelemetryOptions options_;
    QList<TelemetryEvent> events_;
    int dropped_ = 0;
    std::optional<QString> user_;
    QList<std::optional<QString>> userChanges_;
};

} // namespace ostrel
