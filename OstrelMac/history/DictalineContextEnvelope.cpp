#include "history/DictalineContextEnvelope.h"

#include "history/HistoryCoding.h"

#include <QJsonArray>

namespace ostrel {

using namespace historycoding;

namespace {

// The one field of a material event that the history store reads.
struct MaterialEventSession {
    QString sessionID;
    static MaterialEventSession fromJson(const QJsonObject& object, KeyCoding coding) {
        return {RecordReader(object, coding).required<QString>(u"sessionID")};
    }
};

} // namespace

std::optional<QString> DictalineReplaySnapshot::firstMaterialEventSessionID() const {
    const QJsonArray events = stored.value(QStringLiteral("materialEvents")).toArray();
    if (events.isEmpty()) return std::nullopt;
    return events.first().toObject().value(QStringLiteral("sessionID")).toString();
}

DictalineReplaySnapshot DictalineReplaySnapshot::fromJson(const QJsonObject& object, KeyCoding coding) {
    (void)RecordReader(object, coding).optional<QList<MaterialEventSession>>(u"materialEvents");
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

QJsonObject DictalineContextEnvelope::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"schemaVersion", schemaVersion)
        .put(u"source", source)
        .put(u"sessionID", sessionID)
        .put(u"createdAt", dateSeconds(createdAt, QStringLiteral("createdAt")))
        .put(u"capturedAt", optDateSeconds(capturedAt, QStringLiteral("capturedAt")));
    return overStored(stored, w.take(), {u"sessionID", u"capturedAt"});
}

DictalineContextEnvelope DictalineContextEnvelope::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    DictalineContextEnvelope e;
    e.schemaVersion = r.required<qint64>(u"schemaVersion");
    e.source = r.required<Source>(u"source");
    e.sessionID = r.optional<QString>(u"sessionID");
    e.createdAt = readDate(r, u"createdAt");
    e.capturedAt = optDate(r, u"capturedAt");
    e.stored = object;
    return e;
}

} // namespace ostrel
