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

} // namespace

DictalineMaterialDescriptor DictalineMaterialDescriptor::from(const DLMaterial& material) {
    using K = DLMaterialType::Kind;
    DictalineMaterialDescriptor d;
    d.materialID = uuidUpper(material.id);
    d.capturedAtOffsetSec = material.capturedAt;
    d.availableAtOffsetSec = material.availableAt;
    switch (material.type.kind) {
    case K::screenshot:
        d.kind = Kind::screenshot;
        break;
    case K::selectedText:
        d.kind = Kind::selectedText;
        d.source = material.type.source;
        break;
    case K::ocrText:
        d.kind = Kind::ocrText;
        d.sourceImageMaterialID = material.type.sourceImageMaterialID;
        d.source = material.type.source;
        break;
    case K::imageFile:
        d.kind = Kind::imageFile;
        break;
    case K::fileReference:
        d.kind = Kind::documentFile;
        break;
    }
    return d;
}

QJsonObject DictalineMaterialDescriptor::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"materialID", materialID)
        .put(u"kind", kind)
        .put(u"capturedAtOffsetSec", capturedAtOffsetSec)
        .put(u"availableAtOffsetSec", availableAtOffsetSec)
        .put(u"sourceImageMaterialID", sourceImageMaterialID)
        .put(u"source", source);
    return w.take();
}

DictalineMaterialDescriptor DictalineMaterialDescriptor::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    DictalineMaterialDescriptor d;
    d.materialID = r.required<QString>(u"materialID");
    d.kind = r.required<Kind>(u"kind");
    d.capturedAtOffsetSec = r.required<double>(u"capturedAtOffsetSec");
    d.availableAtOffsetSec = r.optional<double>(u"availableAtOffsetSec");
    d.sourceImageMaterialID = r.optional<QString>(u"sourceImageMaterialID");
    d.source = r.optional<QString>(u"source");
    return d;
}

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

QList<DictalineMaterialEventRequest> DictalineReplaySnapshot::materialEvents() const {
    QList<DictalineMaterialEventRequest> events;
    for (const QJsonValue& v : stored.value(QStringLiteral("materialEvents")).toArray()) {
        try {
            events << DictalineMaterialEventRequest::fromJson(v.toObject(), KeyCoding::plain);
        } catch (const DecodingError&) {
        }
    }
    return events;
}

QList<QString> DictalineReplaySnapshot::activeMaterialIDs() const {
    QList<QString> ids;
    for (const QJsonValue& v : stored.value(QStringLiteral("activeMaterialIDs")).toArray())
        if (v.isString()) ids << v.toString();
    return ids;
}

std::optional<DictalineContext> DictalineReplaySnapshot::context() const {
    const QJsonValue v = stored.value(QStringLiteral("context"));
    if (!v.isObject()) return std::nullopt;
    try {
        return DictalineContext::fromJson(v.toObject(), KeyCoding::plain);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

std::optional<bool> DictalineReplaySnapshot::usesMaterialAwareDictaline() const {
    const QJsonValue v = stored.value(QStringLiteral("usesMaterialAwareDictaline"));
    if (!v.isBool()) return std::nullopt;
    return v.toBool();
}

DictalineReplaySnapshot DictalineReplaySnapshot::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    (void)r.optional<QList<MaterialEventSession>>(u"materialEvents");
    QJsonObject stored = object;
    const auto ids = r.optional<QList<QString>>(u"activeMaterialIDs");
    stored.insert(QStringLiteral("activeMaterialIDs"),
                  QJsonArray::fromStringList(ids ? uniqueTrimmedStrings(*ids) : QList<QString>()));
    // The keys every snapshot carries: an older or hand-made one without them reads with their
    // defaults and is written back whole.
    const auto missing = [&](const QString& key) {
        const QJsonValue v = stored.value(key);
        return v.isUndefined() || v.isNull();
    };
    if (missing(QStringLiteral("schemaVersion"))) stored.insert(QStringLiteral("schemaVersion"), 1);
    if (missing(QStringLiteral("materialEvents"))) stored.insert(QStringLiteral("materialEvents"), QJsonArray());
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

std::optional<DictalineContextEnvelope> DictalineContextEnvelope::fromRequest(const DictalineEnvelopeRequest& request,
                                                                              const QDateTime& now) {
    QList<DictalineMaterialDescriptor> descriptors;
    for (const DLMaterial& m : request.materials) descriptors << DictalineMaterialDescriptor::from(m);
    const bool recentSpeech = request.recentSpeechContext && !request.recentSpeechContext->isEmpty();
    if (!request.context && request.activeMaterialIDs.isEmpty() && !recentSpeech && descriptors.isEmpty())
        return std::nullopt;

    DictalineContextEnvelope e;
    e.sessionID = request.sessionID;
    e.createdAt = now;
    e.capturedAt = request.startedAt;
    RecordWriter w(KeyCoding::plain);
    w.put(u"context", request.context)
        .put(u"activeMaterialIDs", request.activeMaterialIDs)
        .put(u"materialDescriptors", descriptors)
        .put(u"recentSpeechContext", request.recentSpeechContext)
        .put(u"usesMaterialAwareDictaline", request.usesMaterialAwareDictaline);
    e.stored = w.take();
    return e;
}

QList<DictalineMaterialDescriptor> DictalineContextEnvelope::materialDescriptors() const {
    return RecordReader(stored, KeyCoding::plain)
        .optional<QList<DictalineMaterialDescriptor>>(u"materialDescriptors")
        .value_or(QList<DictalineMaterialDescriptor>());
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
    (void)r.optional<QList<DictalineMaterialDescriptor>>(u"materialDescriptors");
    e.capturedAt = optDate(r, u"capturedAt");
    e.stored = object;
    return e;
}

} // namespace ostrel
