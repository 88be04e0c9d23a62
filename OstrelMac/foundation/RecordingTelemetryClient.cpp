#include "foundation/RecordingTelemetryClient.h"

namespace ostrel {

void RecordingTelemetryClient::start(const std::function<void(TelemetryOptions&)>& configure) {
    TelemetryOptions options;
    if (configure) configure(options);
    std::lock_guard lock(mutex_);
    options_ = std::move(options);
    ++startCount_;
}

bool RecordingTelemetryClient::isEnabled() const {
    std::lock_guard lock(mutex_);
    return startCount_ > 0;
}

bool RecordingTelemetryClient::captureMessage(const QString& message,
                                              const std::function<void(TelemetryScope&)>& configureScope) {
    std::optional<QString> user;
    std::function<void(TelemetryEvent&)> beforeSend;
    {
        std::lock_guard lock(mutex_);
        if (startCount_ == 0 || !accepts_) {
            ++dropped_;
            return false;
        }
        user = user_;
        beforeSend = options_.beforeSend;
    }
    // Like a real client, the callbacks run outside the caller's scope and our lock.
    TelemetryEvent event = composeEvent(message, std::move(user), configureScope, beforeSend);
    std::lock_guard lock(mutex_);
    events_.append(std::move(event));
    return true;
}

void RecordingTelemetryClient::setUser(const std::optional<QString>& userID) {
    std::lock_guard lock(mutex_);
    user_ = userID;
    userChanges_.append(userID);
}

void RecordingTelemetryClient::setAcceptsEvents(bool accepts) {
    std::lock_guard lock(mutex_);
    accepts_ = accepts;
}

bool RecordingTelemetryClient::wasStarted() const { return isEnabled(); }

int RecordingTelemetryClient::startCount() const {
    std::lock_guard lock(mutex_);
    return startCount_;
}

TelemetryOptions RecordingTelemetryClient::options() const {
    std::lock_guard lock(mutex_);
    return options_;
}

QList<TelemetryEvent> RecordingTelemetryClient::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

QList<TelemetryEvent> RecordingTelemetryClient::events(const QString& message) const {
    std::lock_guard lock(mutex_);
    QList<TelemetryEvent> out;
    for (const auto& e : events_)
        if (e.message == message) out.append(e);
    return out;
}

int RecordingTelemetryClient::droppedCount() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

std::optional<QString> RecordingTelemetryClient::currentUser() const {
    std::lock_guard lock(mutex_);
    return user_;
}

QList<std::optional<QString>> RecordingTelemetryClient::userChanges() const {
    std::lock_guard lock(mutex_);
    return userChanges_;
}

} // namespace ostrel
