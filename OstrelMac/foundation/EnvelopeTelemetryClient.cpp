#include "foundation/EnvelopeTelemetryClient.h"

#include "runtime/Clock.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUuid>
#include <algorithm>
#include <condition_variable>

namespace ostrel {

namespace {

QByteArray compact(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

QJsonObject toJson(const QMap<QString, QString>& map) {
    QJsonObject out;
    for (auto it = map.begin(); it != map.end(); ++it) out.insert(it.key(), it.value());
    return out;
}

} // namespace

std::optional<EnvelopeTelemetryClient::Endpoint> EnvelopeTelemetryClient::parseDSN(const QString& dsn) {
    const QUrl url(dsn.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return std::nullopt;
    if (url.userName().isEmpty() || url.host().isEmpty()) return std::nullopt;
    static const QRegularExpression pathForm(QStringLiteral("^(.*)/([0-9]+)/?$"));
    const auto match = pathForm.match(url.path());
    if (!match.hasMatch()) return std::nullopt;

    QUrl envelope;
    envelope.setScheme(url.scheme());
    envelope.setHost(url.host());
    envelope.setPort(url.port());
    envelope.setPath(match.captured(1) + QStringLiteral("/api/") + match.captured(2) + QStringLiteral("/envelope/"));
    return Endpoint{envelope, url.userName(), dsn.trimmed()};
}

EnvelopeTelemetryClient::EnvelopeTelemetryClient(Endpoint endpoint) : endpoint_(std::move(endpoint)) {}

EnvelopeTelemetryClient::~EnvelopeTelemetryClient() {
    // Posts still in flight are dropped with the network object, on its own thread.
    queue_.sync([this] {
        delete network_;
        network_ = nullptr;
    });
}

void EnvelopeTelemetryClient::start(const std::function<void(TelemetryOptions&)>& configure) {
    TelemetryOptions options;
    if (configure) configure(options);
    std::lock_guard lock(mutex_);
    options_ = std::move(options);
    started_ = true;
}

bool EnvelopeTelemetryClient::isEnabled() const {
    std::lock_guard lock(mutex_);
    return started_;
}

void EnvelopeTelemetryClient::setUser(const std::optional<QString>& userID) {
    std::lock_guard lock(mutex_);
    user_ = userID;
}

std::optional<QByteArray> EnvelopeTelemetryClient::compose(const QString& message,
                                                           const std::function<void(TelemetryScope&)>& configureScope) {
    std::optional<QString> user;
    std::function<void(TelemetryEvent&)> beforeSend;
    {
        std::lock_guard lock(mutex_);
        if (!started_) return std::nullopt;
        user = user_;
        beforeSend = options_.beforeSend;
    }
    const TelemetryEvent event = composeEvent(message, std::move(user), configureScope, beforeSend);
    const QString eventID = QUuid::createUuid().toString(QUuid::Id128);
    return envelope(event, eventID, Clock::shared().now(), endpoint_.dsn);
}

bool EnvelopeTelemetryClient::captureMessage(const QString& message,
                                             const std::function<void(TelemetryScope&)>& configureScope) {
    if (!isEnabled()) return false;
    if (pending_.fetch_add(1) >= kMaxPendingEnvelopes) {
        pending_.fetch_sub(1);
        return false;
    }
    std::optional<QByteArray> body = compose(message, configureScope);
    if (!body) {
        pending_.fetch_sub(1);
        return false;
    }
    queue_.async([this, body = std::move(*body)]() mutable { post(std::move(body)); });
    return true;
}

bool EnvelopeTelemetryClient::sendAndConfirm(const QString& message,
                                             const std::function<void(TelemetryScope&)>& configureScope,
                                             std::chrono::milliseconds timeout) {
    if (!isEnabled()) return false;
    if (pending_.fetch_add(1) >= kMaxPendingEnvelopes) {
        pending_.fetch_sub(1);
        return false;
    }
    std::optional<QByteArray> body = compose(message, configureScope);
    if (!body) {
        pending_.fetch_sub(1);
        return false;
    }
    // The answer may come after the wait gave up; the shared state outlives both sides.
    struct Answer {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<bool> accepted;
    };
    auto answer = std::make_shared<Answer>();
    const int timeoutMs = int(std::max<qint64>(1, timeout.count()));
    queue_.async([this, answer, timeoutMs, body = std::move(*body)]() mutable {
        post(
            std::move(body),
            [answer](bool accepted) {
                std::lock_guard lock(answer->mutex);
                answer->accepted = accepted;
                answer->done.notify_all();
            },
            timeoutMs);
    });
    std::unique_lock lock(answer->mutex);
    // The transfer time-out ends a silent request; the margin covers a slow start of the queue.
    answer->done.wait_for(lock, timeout + std::chrono::seconds(2), [&] { return answer->accepted.has_value(); });
    return answer->accepted.value_or(false);
}

void EnvelopeTelemetryClient::post(QByteArray body, std::function<void(bool)> finished, int timeoutMs) {
    if (!network_) network_ = new QNetworkAccessManager();
    QNetworkRequest request(endpoint_.envelopeURL);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-sentry-envelope"));
    request.setRawHeader("X-Sentry-Auth", "Sentry sentry_version=7, sentry_client=ostrel/1.0, sentry_key=" +
                                              endpoint_.publicKey.toUtf8());
    request.setTransferTimeout(timeoutMs);
    QNetworkReply* reply = network_->post(request, body);
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, finished = std::move(finished)] {
        reply->deleteLater();
        pending_.fetch_sub(1);
        if (!finished) return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        finished(reply->error() == QNetworkReply::NoError && status >= 200 && status < 300);
    });
}

QByteArray EnvelopeTelemetryClient::envelope(const TelemetryEvent& event, const QString& eventID,
                                             const QDateTime& sentAt, const QString& dsn) {
    const QString timestamp = sentAt.toUTC().toString(Qt::ISODateWithMs);
    QJsonObject payload{
        {QStringLiteral("event_id"), eventID},
        {QStringLiteral("timestamp"), timestamp},
        {QStringLiteral("platform"), QStringLiteral("native")},
        {QStringLiteral("level"), toString(event.level)},
        {QStringLiteral("message"), QJsonObject{{QStringLiteral("formatted"), event.message}}},
        {QStringLiteral("tags"), toJson(event.tags)},
    };
    if (!event.contexts.isEmpty()) {
        QJsonObject contexts;
        for (auto it = event.contexts.begin(); it != event.contexts.end(); ++it)
            contexts.insert(it.key(), toJson(it.value()));
        payload.insert(QStringLiteral("contexts"), contexts);
    }
    if (event.userID) payload.insert(QStringLiteral("user"), QJsonObject{{QStringLiteral("id"), *event.userID}});

    QByteArray out = compact(
        {{QStringLiteral("event_id"), eventID}, {QStringLiteral("sent_at"), timestamp}, {QStringLiteral("dsn"), dsn}});
    out += '\n';
    const QByteArray eventBytes = compact(payload);
    out += compact({{QStringLiteral("type"), QStringLiteral("event")}, {QStringLiteral("length"), eventBytes.size()}});
    out += '\n' + eventBytes + '\n';
    for (const TelemetryAttachment& attachment : event.attachments) {
        out += compact({{QStringLiteral("type"), QStringLiteral("attachment")},
                        {QStringLiteral("length"), attachment.data.size()},
                        {QStringLiteral("filename"), attachment.filename},
                        {QStringLiteral("content_type"), attachment.contentType}});
        out += '\n' + attachment.data + '\n';
    }
    return out;
}

} // namespace ostrel
