#include "backend/MemoryPacket.h"

#include "runtime/InternetDateTime.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>
#include <QTimeZone>
#include <array>
#include <utility>

namespace ostrel {

namespace {

QString dateForWriting(const QDateTime& date, const QString& key) {
    if (!date.isValid()) throw EncodingError(key, QStringLiteral("invalid date"));
    return memoryPacketDateText(date);
}

QDateTime dateFromText(const QString& text, const QString& key) {
    if (std::optional<QDateTime> date = parseMemoryPacketDate(text)) return *date;
    throw DecodingError(key, QStringLiteral("expected an ISO 8601 date with whole seconds, got \"%1\"").arg(text));
}

} // namespace

QString memoryPacketDateText(const QDateTime& date) { return iso8601InternetDateTime(date); }

std::optional<QDateTime> parseMemoryPacketDate(QStringView text) {
    return parseInternetDateTime(text, SecondFractions::refused);
}

// ---- Source ----------------------------------------------------------------------------------

QJsonObject MemoryPacket::Source::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"type", type).put(u"app", app).put(u"domain", domain).put(u"title", title).put(u"url", url);
    return w.take();
}

MemoryPacket::Source MemoryPacket::Source::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    Source s;
    s.type = r.required<Kind>(u"type");
    s.app = r.optional<QString>(u"app");
    s.domain = r.optional<QString>(u"domain");
    s.title = r.optional<QString>(u"title");
    s.url = r.optional<QString>(u"url");
    return s;
}

// ---- Content ---------------------------------------------------------------------------------

QJsonObject MemoryPacket::Content::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"user_question", userQuestion)
        .put(u"refined_question", refinedQuestion)
        .put(u"answer_summary", answerSummary)
        .put(u"evidence_text", evidenceText);
    return w.take();
}

MemoryPacket::Content MemoryPacket::Content::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    Content c;
    c.userQuestion = r.required<QString>(u"user_question");
    c.refinedQuestion = r.optional<QString>(u"refined_question");
    c.answerSummary = r.required<QString>(u"answer_summary");
    c.evidenceText = r.optional<QString>(u"evidence_text");
    return c;
}

// ---- Evidence --------------------------------------------------------------------------------

QJsonObject MemoryPacket::Evidence::Item::GazePoint::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"x", x).put(u"y", y);
    return w.take();
}

MemoryPacket::Evidence::Item::GazePoint MemoryPacket::Evidence::Item::GazePoint::fromJson(const QJsonObject& object,
                                                                                          KeyCoding coding) {
    const RecordReader r(object, coding);
    GazePoint p;
    p.x = r.required<double>(u"x");
    p.y = r.required<double>(u"y");
    return p;
}

QJsonObject MemoryPacket::Evidence::Item::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"id", id)
        .put(u"kind", kind)
        .put(u"label", label)
        .put(u"text", text)
        .put(u"image_ref", imageRef)
        .put(u"gaze_point", gazePoint)
        .put(u"provenance", provenance)
        .put(u"source_title", sourceTitle)
        .put(u"source_url", sourceURL)
        .put(u"is_used", isUsed);
    return w.take();
}

MemoryPacket::Evidence::Item MemoryPacket::Evidence::Item::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    Item i;
    i.id = r.optional<QString>(u"id");
    i.kind = r.required<Kind>(u"kind");
    i.label = r.optional<QString>(u"label");
    i.text = r.optional<QString>(u"text");
    i.imageRef = r.optional<QString>(u"image_ref");
    i.gazePoint = r.optional<GazePoint>(u"gaze_point");
    i.provenance = r.optional<Provenance>(u"provenance");
    i.sourceTitle = r.optional<QString>(u"source_title");
    i.sourceURL = r.optional<QString>(u"source_url");
    i.isUsed = r.required<bool>(u"is_used");
    return i;
}

QJsonObject MemoryPacket::Evidence::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"used_material_ids", usedMaterialIDs).put(u"items", items);
    return w.take();
}

MemoryPacket::Evidence MemoryPacket::Evidence::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    Evidence e;
    e.usedMaterialIDs = r.required<QList<QString>>(u"used_material_ids");
    e.items = r.required<QList<Item>>(u"items");
    return e;
}

// ---- MemoryPacket ----------------------------------------------------------------------------

QJsonObject MemoryPacket::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"schema_version", schemaVersion)
        .put(u"memory_id", memoryID)
        .put(u"history_item_id", historyItemID)
        .put(u"created_at", dateForWriting(createdAt, QStringLiteral("created_at")));
    if (expiresAt) w.put(u"expires_at", dateForWriting(*expiresAt, QStringLiteral("expires_at")));
    w.put(u"memory_layer", memoryLayer)
        .put(u"source", source)
        .put(u"content", content)
        .put(u"evidence", evidence)
        .put(u"organizer", organizer)
        .put(u"system_tags", systemTags)
        .put(u"backend_memory_id", backendMemoryID)
        .put(u"organizer_status", organizerStatus)
        .put(u"mcp_visibility", mcpVisibility)
        .put(u"status", status);
    return w.take();
}

MemoryPacket MemoryPacket::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    MemoryPacket p;
    p.schemaVersion = r.required<qint64>(u"schema_version");
    p.memoryID = r.required<QString>(u"memory_id");
    p.historyItemID = r.required<QString>(u"history_item_id");
    p.createdAt = dateFromText(r.required<QString>(u"created_at"), QStringLiteral("created_at"));
    if (const std::optional<QString> expires = r.optional<QString>(u"expires_at"))
        p.expiresAt = dateFromText(*expires, QStringLiteral("expires_at"));
    p.memoryLayer = r.required<MemoryLayer>(u"memory_layer");
    p.source = r.required<Source>(u"source");
    p.content = r.required<Content>(u"content");
    p.evidence = r.required<Evidence>(u"evidence");
    p.organizer = r.optional<OrganizerOutput>(u"organizer");
    p.systemTags = r.required<QList<QString>>(u"system_tags");
    p.backendMemoryID = r.optional<QString>(u"backend_memory_id");
    p.organizerStatus = r.required<OrganizerStatus>(u"organizer_status");
    p.mcpVisibility = r.required<MCPVisibility>(u"mcp_visibility");
    p.status = r.required<Status>(u"status");
    return p;
}

} // namespace ostrel
