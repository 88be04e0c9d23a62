#include "history/DictalineContextEnvelope.h"

#include "history/HistoryCoding.h"

namespace ostrel {

using namespace historycoding;

std::optional<QString> DictalineReplaySnapshot::firstMaterialEventSessionID() const {
    const QJsonArray events = stored.value(QStringLiteral("materialEvents")).toArray();
    if (events.isEmpty()) return std::nullopt;
    return events.first().toObject().value(QStringLiteral("sessionID")).toString();
}

DictalineReplaySnapshot DictalineReplaySnapshot::fromJson(const QJsonObject& object) {
    const json::ObjectReader r(object);
    r.optList(u"materialEvents", [](const QJsonValue& v, const QString& path) {
        return json::ObjectReader(json::readObject(v, path), path).string(u"sessionID");
    });
    return DictalineReplaySnapshot{object};
}

DictalineContextEnvelope::DictalineContextEnvelope(const DictalineReplaySnapshot& replaySnapshot, const QDateTime& now)
    : schemaVersion(1), source(Source::liveTranscript), sessionID(replaySnapshot.firstMaterialEventSessionID()),
      createdAt(now) {
    for (const QString& key : {QStringLiteral("context"), QStringLiteral("activeMaterialIDs"),
                              QStringLiteral("recentSpeechContext"), QStringLiteral("usesMaterialAwareDictaline")}) {
        const QJsonValue value = replaySnapshot.stored.value(key);
        if (!value.isUndefined() && !value.isNull()) stored.insert(key, value);
    }
    stored.insert(QStringLiteral("materialDescriptors"), QJsonArray());
}

QJsonObject DictalineContextEnvelope::toJson() const {
    QJsonObject o = stored;
    o.insert(QStringLiteral("schemaVersion"), schemaVersion);
    o.insert(QStringLiteral("source"), toString(source));
    replace(o, QStringLiteral("sessionID"), sessionID ? std::optional<QJsonValue>(*sessionID) : std::nullopt);
    o.insert(QStringLiteral("createdAt"), dateValue(createdAt, QStringLiteral("createdAt")));
    replace(o, QStringLiteral("capturedAt"),
            capturedAt ? std::optional<QJsonValue>(dateValue(*capturedAt, QStringLiteral("capturedAt"))) : std::nullopt);
    return o;
}

DictalineContextEnvelope DictalineContextEnvelope::fromJson(const QJsonObject& object) {
    const json::ObjectReader r(object);
    DictalineContextEnvelope e;
    e.schemaVersion = r.int64(u"schemaVersion");
    e.source = r.enumeration<Source>(u"source");
    e.sessionID = r.optString(u"sessionID");
    e.createdAt = readDate(r, u"createdAt");
    e.capturedAt = optDate(r, u"capturedAt");
    e.stored = object;
    return e;
}

QString toString(DictalineContextEnvelope::Source source) {
    switch (source) {
    case DictalineContextEnvelope::Source::liveTranscript: return QStringLiteral("liveTranscript");
    case DictalineContextEnvelope::Source::retryReplay: return QStringLiteral("retryReplay");
    case DictalineContextEnvelope::Source::historyMemory: return QStringLiteral("historyMemory");
    }
    return {};
}

template <>
std::optional<DictalineContextEnvelope::Source> fromString<DictalineContextEnvelope::Source>(QStringView text) {
    for (auto s : {DictalineContextEnvelope::Source::liveTranscript, DictalineContextEnvelope::Source::retryReplay,
                   DictalineContextEnvelope::Source::historyMemory})
        if (text == toString(s)) return s;
    return std::nullopt;
}

} // namespace ostrel
