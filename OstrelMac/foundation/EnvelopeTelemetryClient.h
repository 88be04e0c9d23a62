#pragma once
// The reporting client used when a reporting address (DSN) is configured. Each captured
// message becomes one envelope (the event, then its attachments) posted to the service's
// envelope endpoint from the client's own queue; capture never waits for the network.
// Delivery is best effort: a failed post is not retried, and once kMaxPendingEnvelopes are
// in flight further events are refused.
//
// DSN form: <scheme>://<public key>@<host>[:port][/<path>]/<project id>

#include "foundation/TelemetryClient.h"
#include "runtime/SerialQueue.h"

#include <QDateTime>
#include <QUrl>
#include <atomic>
#include <mutex>

class QNetworkAccessManager;

namespace ostrel {

class EnvelopeTelemetryClient : public TelemetryClient {
public:
    static constexpr int kMaxPendingEnvelopes = 64;

    struct Endpoint {
        QUrl envelopeURL; // <scheme>://<host>[:port][/<path>]/api/<project id>/envelope/
        QString publicKey;
        QString dsn;
    };
    // nullopt for anything but an http(s) DSN with a key, a host and a numeric project id.
    static std::optional<Endpoint> parseDSN(const QString& dsn);

    explicit EnvelopeTelemetryClient(Endpoint endpoint);
    ~EnvelopeTelemetryClient() override;

    void start(const std::function<void(TelemetryOptions&)>& configure) override;
    bool isEnabled() const override;
    bool captureMessage(const QString& message, const std::function<void(TelemetryScope&)>& configureScope) override;
    // Posts at once and waits for the service's status: only a 2xx answer counts as accepted;
    // a refusal, a broken connection or no answer within the time-out does not.
    bool sendAndConfirm(const QString& message, const std::function<void(TelemetryScope&)>& configureScope,
                        std::chrono::milliseconds timeout) override;
    void setUser(const std::optional<QString>& userID) override;

    // The envelope body for one event.
    static QByteArray envelope(const TelemetryEvent& event, const QString& eventID, const QDateTime& sentAt,
                               const QString& dsn);

private:
    // `finished` (may be empty) gets whether the service accepted the envelope, on queue_.
    void post(QByteArray body, std::function<void(bool)> finished = {}, int timeoutMs = 30000);
    std::optional<QByteArray> compose(const QString& message,
                                      const std::function<void(TelemetryScope&)>& configureScope);

    const Endpoint endpoint_;
    mutable std::mutex mutex_;
    bool started_ = false;
    TelemetryOptions options_;
    std::optional<QString> user_;
    std::atomic<int> pending_{0};
    QNetworkAccessManager* network_ = nullptr; // lives on queue_
    SerialQueue queue_{QStringLiteral("com.ostrel.telemetry-client")};
};

} // namespace ostrel
