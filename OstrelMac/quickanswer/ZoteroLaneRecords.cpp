#include "quickanswer/ZoteroLaneRecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <algorithm>

namespace ostrel {

namespace {

// Reads `count` numbers of an array: an integer page first when `withPage`.
QJsonArray boxArray(const QJsonValue& value, qsizetype count, const char* tooMany) {
    const QJsonArray array = json::readArray(value, QString());
    for (qsizetype i = array.size(); i < count; ++i)
        throw DecodingError(QString::number(i), QStringLiteral("missing value: the array ends early"));
    if (array.size() > count) throw DecodingError(QString(), QString::fromLatin1(tooMany));
    return array;
}

} // namespace

std::optional<ZoteroPDFRect> ZoteroPDFRect::boundingBox(const QList<ZoteroPDFRect>& rects) {
    if (rects.isEmpty()) return std::nullopt;
    ZoteroPDFRect box = rects.first();
    for (const ZoteroPDFRect& r : rects) {
        box.x1 = std::min(box.x1, r.x1);
        box.y1 = std::min(box.y1, r.y1);
        box.x2 = std::max(box.x2, r.x2);
        box.y2 = std::max(box.y2, r.y2);
    }
    return box;
}

QJsonValue ZoteroPDFRect::toJsonValue() const {
    return QJsonArray{json::prefixed(QStringLiteral("0"), [&] { return json::finiteNumber(x1); }),
                      json::prefixed(QStringLiteral("1"), [&] { return json::finiteNumber(y1); }),
                      json::prefixed(QStringLiteral("2"), [&] { return json::finiteNumber(x2); }),
                      json::prefixed(QStringLiteral("3"), [&] { return json::finiteNumber(y2); })};
}

ZoteroPDFRect ZoteroPDFRect::fromJsonValue(const QJsonValue& value) {
    const QJsonArray a = boxArray(value, 4, "Zotero PDF rect must contain exactly four numbers");
    ZoteroPDFRect r;
    r.x1 = json::readDouble(a.at(0), QStringLiteral("0"));
    r.y1 = json::readDouble(a.at(1), QStringLiteral("1"));
    r.x2 = json::readDouble(a.at(2), QStringLiteral("2"));
    r.y2 = json::readDouble(a.at(3), QStringLiteral("3"));
    return r;
}

QJsonValue ZoteroPageRect::toJsonValue() const {
    QJsonArray out = rect.toJsonValue().toArray();
    out.prepend(QJsonValue(pageIndex));
    return out;
}

ZoteroPageRect ZoteroPageRect::fromJsonValue(const QJsonValue& value) {
    const QJsonArray a = boxArray(value, 5, "Zotero page rect must contain exactly five numbers");
    ZoteroPageRect r;
    r.pageIndex = json::readInt64(a.at(0), QStringLiteral("0"));
    r.rect.x1 = json::readDouble(a.at(1), QStringLiteral("1"));
    r.rect.y1 = json::readDouble(a.at(2), QStringLiteral("2"));
    r.rect.x2 = json::readDouble(a.at(3), QStringLiteral("3"));
    r.rect.y2 = json::readDouble(a.at(4), QStringLiteral("4"));
    return r;
}

QJsonObject ZoteroReaderContext::toJson(KeyCoding coding) const {
    return RecordWriter(coding).put(u"present", present).put(u"readerType", readerType).take();
}

ZoteroReaderContext ZoteroReaderContext::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    ZoteroReaderContext c;
    c.present = r.required<bool>(u"present");
    c.readerType = r.optional<ZoteroReaderType>(u"readerType");
    return c;
}

QJsonObject ZoteroItemContext::toJson(KeyCoding coding) const {
    return RecordWriter(coding)
        .put(u"key", key)
        .put(u"libraryID", libraryID)
        .put(u"title", title)
        .put(u"creators", creators)
        .put(u"year", year)
        .put(u"doi", doi)
        .put(u"publication", publication)
        .take();
}

ZoteroItemContext ZoteroItemContext::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    ZoteroItemContext c;
    c.key = r.required<QString>(u"key");
    c.libraryID = r.required<qint64>(u"libraryID");
    c.title = r.required<QString>(u"title");
    c.creators = r.optional<QString>(u"creators");
    c.year = r.optional<QString>(u"year");
    c.doi = r.optional<QString>(u"doi");
    c.publication = r.optional<QString>(u"publication");
    return c;
}

QJsonObject ZoteroAttachmentContext::toJson(KeyCoding coding) const {
    return RecordWriter(coding).put(u"key", key).put(u"fileName", fileName).take();
}

ZoteroAttachmentContext ZoteroAttachmentContext::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    ZoteroAttachmentContext c;
    c.key = r.required<QString>(u"key");
    c.fileName = r.required<QString>(u"fileName");
    return c;
}

QJsonObject ZoteroPageContext::toJson(KeyCoding coding) const {
    return RecordWriter(coding)
        .put(u"index", index)
        .put(u"label", label)
        .put(u"count", count)
        .put(u"viewRect", viewRect)
        .take();
}

ZoteroPageContext ZoteroPageContext::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    ZoteroPageContext c;
    c.index = r.required<qint64>(u"index");
    c.label = r.optional<QString>(u"label");
    c.count = r.required<qint64>(u"count");
    c.viewRect = r.optional<ZoteroPDFRect>(u"viewRect");
    return c;
}

QJsonObject ZoteroSelectionContext::toJson(KeyCoding coding) const {
    return RecordWriter(coding)
        .put(u"present", present)
        .put(u"text", text)
        .put(u"pageIndex", pageIndex)
        .put(u"rects", rects)
        .put(u"ageMs", ageMs)
        .take();
}

ZoteroSelectionContext ZoteroSelectionContext::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    ZoteroSelectionContext c;
    c.present = r.required<bool>(u"present");
    c.text = r.optional<QString>(u"text");
    c.pageIndex = r.optional<qint64>(u"pageIndex");
    c.rects = r.optional<QList<ZoteroPDFRect>>(u"rects");
    c.ageMs = r.optional<qint64>(u"ageMs");
    return c;
}

QJsonObject ZoteroCaptureContext::toJson(KeyCoding coding) const {
    return RecordWriter(coding)
        .put(u"present", present)
        .put(u"type", type)
        .put(u"pageIndex", pageIndex)
        .put(u"rects", rects)
        .put(u"ageMs", ageMs)
        .take();
}

ZoteroCaptureContext ZoteroCaptureContext::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    ZoteroCaptureContext c;
    c.present = r.required<bool>(u"present");
    c.type = r.optional<ZoteroCaptureType>(u"type");
    c.pageIndex = r.optional<qint64>(u"pageIndex");
    c.rects = r.optional<QList<ZoteroPDFRect>>(u"rects");
    c.ageMs = r.optional<qint64>(u"ageMs");
    return c;
}

QJsonObject ZoteroAnchorContext::toJson(KeyCoding coding) const {
    return RecordWriter(coding)
        .put(u"present", present)
        .put(u"pageIndex", pageIndex)
        .put(u"x", x)
        .put(u"y", y)
        .put(u"ageMs", ageMs)
        .take();
}

ZoteroAnchorContext ZoteroAnchorContext::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    ZoteroAnchorContext c;
    c.present = r.required<bool>(u"present");
    c.pageIndex = r.optional<qint64>(u"pageIndex");
    c.x = r.optional<double>(u"x");
    c.y = r.optional<double>(u"y");
    c.ageMs = r.optional<qint64>(u"ageMs");
    return c;
}

QJsonObject ZoteroTrailPoint::toJson(KeyCoding coding) const {
    return RecordWriter(coding).put(u"pageIndex", pageIndex).put(u"x", x).put(u"y", y).put(u"tMs", tMs).take();
}

ZoteroTrailPoint ZoteroTrailPoint::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    ZoteroTrailPoint p;
    p.pageIndex = r.required<qint64>(u"pageIndex");
    p.x = r.required<double>(u"x");
    p.y = r.required<double>(u"y");
    p.tMs = r.required<qint64>(u"tMs");
    return p;
}

QJsonObject ZoteroTurnTrailPoint::toJson(KeyCoding coding) const {
    return RecordWriter(coding)
        .put(u"seq", seq)
        .put(u"tMs", tMs)
        .put(u"pageIndex", pageIndex)
        .put(u"x", x)
        .put(u"y", y)
        .put(u"libraryID", libraryID)
        .put(u"attachmentKey", attachmentKey)
        .take();
}

ZoteroTurnTrailPoint ZoteroTurnTrailPoint::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    ZoteroTurnTrailPoint p;
    p.seq = r.required<qint64>(u"seq");
    p.tMs = r.required<qint64>(u"tMs");
    p.pageIndex = r.required<qint64>(u"pageIndex");
    p.x = r.required<double>(u"x");
    p.y = r.required<double>(u"y");
    p.libraryID = r.required<qint64>(u"libraryID");
    p.attachmentKey = r.required<QString>(u"attachmentKey");
    return p;
}

QJsonObject ZoteroTurnEventPayload::toJson(KeyCoding coding) const {
    return RecordWriter(coding)
        .put(u"pageIndex", pageIndex)
        .put(u"x", x)
        .put(u"y", y)
        .put(u"text", text)
        .put(u"rects", rects)
        .take();
}

ZoteroTurnEventPayload ZoteroTurnEventPayload::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    ZoteroTurnEventPayload p;
    p.pageIndex = r.optional<qint64>(u"pageIndex");
    p.x = r.optional<double>(u"x");
    p.y = r.optional<double>(u"y");
    p.text = r.optional<QString>(u"text");
    p.rects = r.optional<QList<ZoteroPDFRect>>(u"rects");
    return p;
}

QJsonObject ZoteroTurnContextEvent::toJson(KeyCoding coding) const {
    return RecordWriter(coding)
        .put(u"seq", seq)
        .put(u"tMs", tMs)
        .put(u"kind", kind)
        .put(u"libraryID", libraryID)
        .put(u"attachmentKey", attachmentKey)
        .put(u"payload", payload)
        .take();
}

ZoteroTurnContextEvent ZoteroTurnContextEvent::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    ZoteroTurnContextEvent e;
    e.seq = r.required<qint64>(u"seq");
    e.tMs = r.required<qint64>(u"tMs");
    e.kind = r.required<ZoteroTurnEventKind>(u"kind");
    e.libraryID = r.required<qint64>(u"libraryID");
    e.attachmentKey = r.required<QString>(u"attachmentKey");
    e.payload = r.optional<ZoteroTurnEventPayload>(u"payload");
    return e;
}

QJsonObject ZoteroOpenTabContext::toJson(KeyCoding coding) const {
    return RecordWriter(coding)
        .put(u"libraryID", libraryID)
        .put(u"attachmentKey", attachmentKey)
        .put(u"itemKey", itemKey)
        .put(u"title", title)
        .put(u"creators", creators)
        .put(u"year", year)
        .take();
}

ZoteroOpenTabContext ZoteroOpenTabContext::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    ZoteroOpenTabContext t;
    t.libraryID = r.required<qint64>(u"libraryID");
    t.attachmentKey = r.required<QString>(u"attachmentKey");
    t.itemKey = r.required<QString>(u"itemKey");
    t.title = r.required<QString>(u"title");
    t.creators = r.optional<QString>(u"creators");
    t.year = r.optional<QString>(u"year");
    return t;
}

QJsonObject ZoteroRecentTabPoint::toJson(KeyCoding coding) const {
    return RecordWriter(coding)
        .put(u"tMs", tMs)
        .put(u"libraryID", libraryID)
        .put(u"attachmentKey", attachmentKey)
        .take();
}

ZoteroRecentTabPoint ZoteroRecentTabPoint::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    ZoteroRecentTabPoint p;
    p.tMs = r.required<qint64>(u"tMs");
    p.libraryID = r.required<qint64>(u"libraryID");
    p.attachmentKey = r.required<QString>(u"attachmentKey");
    return p;
}

QJsonObject ZoteroSDTContext::toJson(KeyCoding coding) const {
    return RecordWriter(coding).put(u"available", available).put(u"cached", cached).take();
}

ZoteroSDTContext ZoteroSDTContext::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    ZoteroSDTContext c;
    c.available = r.required<bool>(u"available");
    c.cached = r.optional<bool>(u"cached");
    return c;
}

QJsonObject ZoteroLaneIdentity::toJson(KeyCoding coding) const {
    return RecordWriter(coding).put(u"libraryID", libraryID).put(u"attachmentKey", attachmentKey).take();
}

ZoteroLaneIdentity ZoteroLaneIdentity::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    ZoteroLaneIdentity i;
    i.libraryID = r.required<qint64>(u"libraryID");
    i.attachmentKey = r.required<QString>(u"attachmentKey");
    return i;
}

QJsonObject ZoteroLaneTarget::toJson(KeyCoding coding) const {
    return RecordWriter(coding)
        .put(u"source", source)
        .put(u"pageIndex", pageIndex)
        .put(u"x", x)
        .put(u"y", y)
        .put(u"x2", x2)
        .put(u"y2", y2)
        .put(u"selectedText", selectedText)
        .take();
}

ZoteroLaneTarget ZoteroLaneTarget::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    ZoteroLaneTarget t;
    t.source = r.required<Source>(u"source");
    t.pageIndex = r.required<qint64>(u"pageIndex");
    t.x = r.required<double>(u"x");
    t.y = r.required<double>(u"y");
    t.x2 = r.optional<double>(u"x2");
    t.y2 = r.optional<double>(u"y2");
    t.selectedText = r.optional<QString>(u"selectedText");
    return t;
}

std::optional<ZoteroLaneIdentity> ZoteroContextResponse::identity() const {
    if (!item || !attachment) return std::nullopt;
    return ZoteroLaneIdentity{item->libraryID, attachment->key};
}

std::optional<ZoteroLaneTarget> ZoteroContextResponse::freshTarget(qint64 maxAgeMs) const {
    const auto fresh = [maxAgeMs](const std::optional<qint64>& age) { return age && *age <= maxAgeMs; };
    const auto boxTarget = [](ZoteroLaneTarget::Source source, qint64 page, const ZoteroPDFRect& box) {
        ZoteroLaneTarget t;
        t.source = source;
        t.pageIndex = page;
        t.x = box.x1;
        t.y = box.y1;
        t.x2 = box.x2;
        t.y2 = box.y2;
        return t;
    };
    if (capture.present && fresh(capture.ageMs) && capture.pageIndex)
        if (const auto box = ZoteroPDFRect::boundingBox(capture.rects.value_or(QList<ZoteroPDFRect>())))
            return boxTarget(ZoteroLaneTarget::Source::capture, *capture.pageIndex, *box);
    if (selection.present && fresh(selection.ageMs) && selection.pageIndex)
        if (const auto box = ZoteroPDFRect::boundingBox(selection.rects.value_or(QList<ZoteroPDFRect>()))) {
            ZoteroLaneTarget t = boxTarget(ZoteroLaneTarget::Source::selection, *selection.pageIndex, *box);
            t.selectedText = selection.text;
            return t;
        }
    if (anchor.present && fresh(anchor.ageMs) && anchor.pageIndex && anchor.x && anchor.y) {
        ZoteroLaneTarget t;
        t.source = ZoteroLaneTarget::Source::anchor;
        t.pageIndex = *anchor.pageIndex;
        t.x = *anchor.x;
        t.y = *anchor.y;
        return t;
    }
    return std::nullopt;
}

QJsonObject ZoteroContextResponse::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"ok", ok).put(u"schemaVersion", schemaVersion).put(u"ts", ts).put(u"reader", reader);
    w.put(u"item", item).put(u"attachment", attachment).put(u"page", page);
    w.put(u"selection", selection).put(u"capture", capture).put(u"anchor", anchor);
    if (!trail.isEmpty()) w.put(u"trail", trail);
    // The turn fields belong to this schema; a reply of another writes none of them.
    if (schemaVersion == kZoteroLaneSchemaVersion)
        w.put(u"truncated", truncated)
            .put(u"turnTrail", turnTrail)
            .put(u"events", events)
            .put(u"openTabs", openTabs)
            .put(u"recentTabTrail", recentTabTrail);
    w.put(u"sdt", sdt);
    return w.take();
}

ZoteroContextResponse ZoteroContextResponse::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    ZoteroContextResponse c;
    c.ok = r.required<bool>(u"ok");
    c.schemaVersion = r.required<QString>(u"schemaVersion");
    c.ts = r.required<qint64>(u"ts");
    c.reader = r.required<ZoteroReaderContext>(u"reader");
    c.item = r.optional<ZoteroItemContext>(u"item");
    c.attachment = r.optional<ZoteroAttachmentContext>(u"attachment");
    c.page = r.optional<ZoteroPageContext>(u"page");
    c.selection = r.required<ZoteroSelectionContext>(u"selection");
    c.capture = r.required<ZoteroCaptureContext>(u"capture");
    c.anchor = r.required<ZoteroAnchorContext>(u"anchor");
    c.trail = r.optional<QList<ZoteroTrailPoint>>(u"trail").value_or(QList<ZoteroTrailPoint>());
    c.truncated = r.optional<bool>(u"truncated").value_or(false);
    c.turnTrail = r.optional<QList<ZoteroTurnTrailPoint>>(u"turnTrail").value_or(QList<ZoteroTurnTrailPoint>());
    c.events = r.optional<QList<ZoteroTurnContextEvent>>(u"events").value_or(QList<ZoteroTurnContextEvent>());
    c.openTabs = r.optional<QList<ZoteroOpenTabContext>>(u"openTabs").value_or(QList<ZoteroOpenTabContext>());
    c.recentTabTrail =
        r.optional<QList<ZoteroRecentTabPoint>>(u"recentTabTrail").value_or(QList<ZoteroRecentTabPoint>());
    c.sdt = r.required<ZoteroSDTContext>(u"sdt");
    return c;
}

QJsonObject ZoteroOKEnvelope::toJson(KeyCoding coding) const { return RecordWriter(coding).put(u"ok", ok).take(); }

ZoteroOKEnvelope ZoteroOKEnvelope::fromJson(const QJsonObject& object, KeyCoding coding) {
    return ZoteroOKEnvelope{RecordReader(object, coding).required<bool>(u"ok")};
}

QJsonObject ZoteroErrorResponse::toJson(KeyCoding coding) const {
    return RecordWriter(coding).put(u"ok", ok).put(u"error", error).put(u"message", message).take();
}

ZoteroErrorResponse ZoteroErrorResponse::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    ZoteroErrorResponse e;
    e.ok = r.required<bool>(u"ok");
    e.error = r.required<ZoteroLaneErrorCode>(u"error");
    e.message = r.optional<QString>(u"message");
    return e;
}

QJsonObject ZoteroResolveHit::toJson(KeyCoding coding) const {
    return RecordWriter(coding)
        .put(u"found", found)
        .put(u"type", type)
        .put(u"flowClass", flowClass)
        .put(u"pageRects", pageRects)
        .put(u"textPreview", textPreview)
        .put(u"sectionPath", sectionPath)
        .put(u"sectionIdx", sectionIdx)
        .put(u"paragraphOrdinal", paragraphOrdinal)
        .put(u"captionNearby", captionNearby)
        .take();
}

ZoteroResolveHit ZoteroResolveHit::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    ZoteroResolveHit h;
    h.found = r.required<bool>(u"found");
    h.type = r.optional<ZoteroBlockType>(u"type");
    h.flowClass = r.optional<QString>(u"flowClass");
    h.pageRects = r.optional<QList<ZoteroPageRect>>(u"pageRects").value_or(QList<ZoteroPageRect>());
    h.textPreview = r.optional<QString>(u"textPreview");
    h.sectionPath = r.optional<QString>(u"sectionPath");
    h.sectionIdx = r.optional<qint64>(u"sectionIdx");
    h.paragraphOrdinal = r.optional<qint64>(u"paragraphOrdinal");
    h.captionNearby = r.optional<QString>(u"captionNearby");
    return h;
}

QJsonObject ZoteroResolveCandidate::toJson(KeyCoding coding) const {
    return RecordWriter(coding)
        .put(u"type", type)
        .put(u"textPreview", textPreview)
        .put(u"sectionPath", sectionPath)
        .put(u"pageRects", pageRects)
        .take();
}

ZoteroResolveCandidate ZoteroResolveCandidate::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    ZoteroResolveCandidate c;
    c.type = r.required<QString>(u"type");
    c.textPreview = r.optional<QString>(u"textPreview");
    c.sectionPath = r.optional<QString>(u"sectionPath");
    c.pageRects = r.optional<QList<ZoteroPageRect>>(u"pageRects");
    return c;
}

QJsonObject ZoteroResolveResponse::toJson(KeyCoding coding) const {
    return RecordWriter(coding)
        .put(u"ok", ok)
        .put(u"hit", hit)
        .put(u"candidates", candidates)
        .put(u"degraded", degraded)
        .take();
}

ZoteroResolveResponse ZoteroResolveResponse::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    ZoteroResolveResponse reply;
    reply.ok = r.required<bool>(u"ok");
    reply.hit = r.required<ZoteroResolveHit>(u"hit");
    reply.candidates = r.optional<QList<ZoteroResolveCandidate>>(u"candidates");
    reply.degraded = r.optional<QList<QString>>(u"degraded");
    return reply;
}

QJsonObject ZoteroCropResponse::toJson(KeyCoding coding) const {
    return RecordWriter(coding)
        .put(u"ok", ok)
        .put(u"pngBase64", pngBase64)
        .put(u"width", width)
        .put(u"height", height)
        .put(u"ms", ms)
        .take();
}

ZoteroCropResponse ZoteroCropResponse::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    ZoteroCropResponse c;
    c.ok = r.required<bool>(u"ok");
    c.pngBase64 = r.required<QString>(u"pngBase64");
    c.width = r.required<qint64>(u"width");
    c.height = r.required<qint64>(u"height");
    c.ms = r.optional<qint64>(u"ms");
    return c;
}

QJsonObject ZoteroOutlineEntry::toJson(KeyCoding coding) const {
    return RecordWriter(coding).put(u"idx", idx).put(u"depth", depth).put(u"title", title).take();
}

ZoteroOutlineEntry ZoteroOutlineEntry::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    ZoteroOutlineEntry e;
    e.idx = r.optional<qint64>(u"idx");
    e.depth = r.required<qint64>(u"depth");
    e.title = r.required<QString>(u"title");
    return e;
}

QJsonObject ZoteroCount::toJson(KeyCoding coding) const { return RecordWriter(coding).put(u"count", count).take(); }

ZoteroCount ZoteroCount::fromJson(const QJsonObject& object, KeyCoding coding) {
    return ZoteroCount{RecordReader(object, coding).required<qint64>(u"count")};
}

QJsonObject ZoteroStructureResponse::toJson(KeyCoding coding) const {
    return RecordWriter(coding)
        .put(u"ok", ok)
        .put(u"outline", outline)
        .put(u"pages", pages)
        .put(u"blocks", blocks)
        .take();
}

ZoteroStructureResponse ZoteroStructureResponse::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    ZoteroStructureResponse s;
    s.ok = r.required<bool>(u"ok");
    s.outline = r.required<QList<ZoteroOutlineEntry>>(u"outline");
    s.pages = r.required<ZoteroCount>(u"pages");
    s.blocks = r.required<ZoteroCount>(u"blocks");
    return s;
}

QJsonObject ZoteroLabelContext::toJson(KeyCoding coding) const {
    return RecordWriter(coding)
        .put(u"kind", kind)
        .put(u"label", label)
        .put(u"display", display)
        .put(u"ref", ref)
        .put(u"sectionPath", sectionPath)
        .put(u"pageRects", pageRects)
        .take();
}

ZoteroLabelContext ZoteroLabelContext::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    ZoteroLabelContext l;
    l.kind = r.required<ZoteroLabelKind>(u"kind");
    l.label = r.required<QString>(u"label");
    l.display = r.required<QString>(u"display");
    l.ref = r.required<QList<qint64>>(u"ref");
    l.sectionPath = r.optional<QString>(u"sectionPath");
    l.pageRects = r.required<QList<ZoteroPageRect>>(u"pageRects");
    return l;
}

QJsonObject ZoteroLabelsResponse::toJson(KeyCoding coding) const {
    return RecordWriter(coding).put(u"ok", ok).put(u"schemaVersion", schemaVersion).put(u"labels", labels).take();
}

ZoteroLabelsResponse ZoteroLabelsResponse::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    ZoteroLabelsResponse l;
    l.ok = r.required<bool>(u"ok");
    l.schemaVersion = r.required<QString>(u"schemaVersion");
    l.labels = r.required<QList<ZoteroLabelContext>>(u"labels");
    return l;
}

QJsonObject ZoteroCropRequest::toJson(KeyCoding coding) const {
    return RecordWriter(coding)
        .put(u"pageIndex", pageIndex)
        .put(u"rect", rect)
        .put(u"pad", pad)
        .put(u"mode", mode)
        .take();
}

ZoteroCropRequest ZoteroCropRequest::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    ZoteroCropRequest c;
    c.pageIndex = r.required<qint64>(u"pageIndex");
    c.rect = r.required<ZoteroPDFRect>(u"rect");
    c.pad = r.required<double>(u"pad");
    c.mode = r.required<ZoteroCropMode>(u"mode");
    return c;
}

QJsonObject DocumentCandidate::toJson(KeyCoding coding) const {
    return RecordWriter(coding).put(u"identity", identity).put(u"item", item).put(u"attachment", attachment).take();
}

DocumentCandidate DocumentCandidate::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    DocumentCandidate d;
    d.identity = r.required<ZoteroLaneIdentity>(u"identity");
    d.item = r.required<ZoteroItemContext>(u"item");
    d.attachment = r.required<ZoteroAttachmentContext>(u"attachment");
    return d;
}

std::optional<ZoteroCropRequest> cropRequest(const ZoteroLaneTarget& target, const ZoteroResolveHit& hit) {
    constexpr double kPad = 4;
    if (target.source == ZoteroLaneTarget::Source::capture && target.x2 && target.y2)
        return ZoteroCropRequest{
            target.pageIndex, {target.x, target.y, *target.x2, *target.y2}, kPad, ZoteroCropMode::rect};
    if (!hit.type) return std::nullopt;
    switch (*hit.type) {
    case ZoteroBlockType::math:
    case ZoteroBlockType::image:
    case ZoteroBlockType::table: {
        if (hit.pageRects.isEmpty()) return std::nullopt;
        const auto onPage = std::find_if(hit.pageRects.cbegin(), hit.pageRects.cend(),
                                         [&](const ZoteroPageRect& r) { return r.pageIndex == target.pageIndex; });
        const ZoteroPageRect& chosen = onPage != hit.pageRects.cend() ? *onPage : hit.pageRects.first();
        return ZoteroCropRequest{chosen.pageIndex, chosen.rect, kPad, ZoteroCropMode::block};
    }
    default:
        return std::nullopt;
    }
}

QJsonObject parseZoteroReplyObject(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(QString(), QStringLiteral("not JSON: ") + error.errorString());
    if (!document.isObject()) throw DecodingError(QString(), QStringLiteral("expected an object"));
    return document.object();
}

} // namespace ostrel
