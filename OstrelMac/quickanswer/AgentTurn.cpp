#include "quickanswer/AgentTurn.h"

#include "runtime/json/Json.h"

#include <cmath>

namespace ostrel {

QJsonObject AgentResult::toJson() const {
    QJsonObject o{{QStringLiteral("text"), text}};
    if (sessionID) o.insert(QStringLiteral("sessionID"), *sessionID);
    if (durationMS) o.insert(QStringLiteral("durationMS"), double(*durationMS));
    if (totalCostUSD) {
        if (!std::isfinite(*totalCostUSD))
            throw EncodingError(QStringLiteral("totalCostUSD"), QStringLiteral("not a finite number"));
        o.insert(QStringLiteral("totalCostUSD"), *totalCostUSD);
    }
    return o;
}

AgentResult AgentResult::fromJson(const QJsonObject& o) {
    AgentResult r;
    r.text = json::readString(o.value(u"text"), QStringLiteral("text"));
    const auto present = [&](const char* key) {
        const QJsonValue v = o.value(QLatin1String(key));
        return !v.isUndefined() && !v.isNull();
    };
    if (present("sessionID")) r.sessionID = json::readString(o.value(u"sessionID"), QStringLiteral("sessionID"));
    if (present("durationMS")) r.durationMS = json::readInt64(o.value(u"durationMS"), QStringLiteral("durationMS"));
    if (present("totalCostUSD"))
        r.totalCostUSD = json::readDouble(o.value(u"totalCostUSD"), QStringLiteral("totalCostUSD"));
    return r;
}

QJsonObject AgentEvent::toJson() const {
    const auto one = [](const char* name, QJsonObject inner) { return QJsonObject{{QString::fromUtf8(name), inner}}; };
    switch (kind) {
    case Kind::sessionStarted:
        return one("sessionStarted", {{QStringLiteral("id"), text}});
    case Kind::delta:
        return one("delta", {{QStringLiteral("_0"), text}});
    case Kind::providerProgress:
        return one("providerProgress", {{QStringLiteral("_0"), progress.toJson()}});
    case Kind::providerApproval:
        return one("providerApproval",
                   {{QStringLiteral("_0"), approval ? approval->toJson() : QuickAnswerApprovalRequest{}.toJson()}});
    case Kind::done:
        return one("done", {{QStringLiteral("_0"), result.toJson()}});
    }
    return {};
}

AgentEvent AgentEvent::fromJson(const QJsonObject& object) {
    static const QStringList cases{QStringLiteral("sessionStarted"), QStringLiteral("delta"),
                                   QStringLiteral("providerProgress"), QStringLiteral("providerApproval"),
                                   QStringLiteral("done")};
    QString found;
    int count = 0;
    for (const QString& name : cases)
        if (object.contains(name)) {
            ++count;
            found = name;
        }
    if (count != 1) throw DecodingError(QString(), QStringLiteral("Invalid number of keys found, expected one."));
    const QJsonObject inner = json::readObject(object.value(found), found);
    if (found == u"sessionStarted")
        return sessionStarted(json::readString(inner.value(u"id"), json::childPath(found, u"id")));
    if (found == u"delta") return delta(json::readString(inner.value(u"_0"), json::childPath(found, u"_0")));
    const QJsonObject payload = json::readObject(inner.value(u"_0"), json::childPath(found, u"_0"));
    if (found == u"providerProgress") return providerProgress(QuickAnswerProgressEvent::fromJson(payload));
    if (found == u"providerApproval") return providerApproval(QuickAnswerApprovalRequest::fromJson(payload));
    return done(AgentResult::fromJson(payload));
}

AgentEventStream::AgentEventStream(AsyncChannel<AgentEvent> channel, std::function<void()> onStop)
    : channel_(channel), stopper_(std::make_shared<Stopper>()) {
    stopper_->channel = std::move(channel);
    stopper_->onStop = std::move(onStop);
}

AgentEventStream AgentEventStream::failing(std::exception_ptr error) {
    AsyncChannel<AgentEvent> channel;
    channel.finish(std::move(error));
    return AgentEventStream(channel, nullptr);
}

void AgentEventStream::cancel() const { stopper_->stop(); }

void AgentEventStream::Stopper::stop() {
    if (stopped.exchange(true)) return;
    // A run that has ended has nothing left to stop.
    if (channel.isFinished()) return;
    if (onStop) onStop();
}

} // namespace ostrel
