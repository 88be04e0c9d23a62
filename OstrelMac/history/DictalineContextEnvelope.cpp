#include "history/DictalineContextEnvelope.h"

#include "history/HistoryCoding.h"

#include "runtime/Text.h"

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

// A stored material descriptor is only checked: its kind must be one this build knows.
enum class DescriptorKind { screenshot, selectedText, ocrText, imageFile, documentFile };

constexpr auto enumText(DescriptorKind) {
    using enum DescriptorKind;
    return std::to_array<EnumCase<DescriptorKind>>({{screenshot, "screenshot"},
                                                    {selectedText, "selected_text"},
                                                    {ocrText, "ocr_text"},
                                                    {imageFile, "image_file"},
                                                    {documentFile, "document_file"}});
}

struct MaterialDescriptorCheck {
    static MaterialDescriptorCheck fromJson(const QJsonObject& object, KeyCoding coding) {
        const RecordReader r(object, coding);
        (void)r.required<QString>(u"materialID");
        (void)r.required<DescriptorKind>(u"kind");
        (void)r.required<double>(u"capturedAtOffsetSec");
        return {};
    }
};

} // namespace

QList<QString> uniqueTrimmedStrings(const QList<QString>& strings) {
    QList<QString> kept;
    for (const QString& s : strings) {
        const QString t = trimmedWhitespaceAndNewlines(s);
        if (!t.isEmpty() && !kept.contains(t)) kept << t;
    }
    return kept;
}

std::optional<QString> DictalineReplaySnapshot::firstMaterialEventSessionID() const {
    const QJsonArray events = stored.value(QStringLiteral("materialEvents")).toArray();
    if (events.isEmpty()) return std::nullopt;
    return events.first().toObject().value(QStringLiteral("sessionID")).toString();
}

DictalineReplaySnapshot DictalineReplaySnapshot::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    (void)r.optional<QList<MaterialEventSession>>(u"materialEvents");
    QJsonObject stored = object;
    if (const auto ids = r.optional<QList<QString>>(u"activeMaterialIDs"))
        stored.insert(QStringLiteral("activeMaterialIDs"), QJsonArray::fromStringList(uniqueTrimmedStrings(*ids)));
    return DictalineReplaySnapshot{stored};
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
        .put(u"createdAt", optDateSeconds(createdAt, QStringLiteral("createdAt")))
        .put(u"capturedAt", optDateSeconds(capturedAt, QStringLiteral("capturedAt")));
    QJsonObject out = overStored(stored, w.take(), {u"sessionID", u"createdAt", u"capturedAt"});
    for (const char* list : {"activeMaterialIDs", "materialDescriptors"})
        if (!out.contains(QLatin1String(list))) out.insert(QLatin1String(list), QJsonArray());
    return out;
}

DictalineContextEnvelope DictalineContextEnvelope::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    DictalineContextEnvelope e;
    e.schemaVersion = r.optional<qint64>(u"schemaVersion").value_or(1);
    e.source = r.required<Source>(u"source");
    e.sessionID = r.optional<QString>(u"sessionID");
    e.createdAt = optDate(r, u"createdAt");
    (void)r.optional<QList<MaterialDescriptorCheck>>(u"materialDescriptors");
    e.capturedAt = optDate(r, u"capturedAt");
    e.stored = object;
    return e;
}

} // namespace ostrel
