#include "backend/DictalineMaterialEvent.h"

#include "runtime/Text.h"

#include <algorithm>
#include <limits>

namespace ostrel {

namespace {
bool isNewline(char16_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }
} // namespace

DictalineSelectedTextPayloadMetadata DictalineSelectedTextPayloadMetadata::statistics(const QString& text) {
    DictalineSelectedTextPayloadMetadata m;
    m.characterCount = graphemeCount(text);
    if (text.isEmpty()) return m;
    qsizetype pieceStart = 0;
    auto countPiece = [&](qsizetype end) {
        ++m.lineCount;
        if (!trimmedWhitespaceAndNewlines(QStringView(text).sliced(pieceStart, end - pieceStart)).isEmpty())
            ++m.nonEmptyLineCount;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isNewline(text[i].unicode())) continue;
        countPiece(i);
        pieceStart = i + 1;
    }
    countPiece(text.size());
    return m;
}

QJsonObject DictalineSelectedTextPayloadMetadata::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"characterCount", characterCount).put(u"lineCount", lineCount).put(u"nonEmptyLineCount", nonEmptyLineCount);
    return w.take();
}

DictalineSelectedTextPayloadMetadata DictalineSelectedTextPayloadMetadata::fromJson(const QJsonObject& object,
                                                                                    KeyCoding coding) {
    const RecordReader r(object, coding);
    DictalineSelectedTextPayloadMetadata m;
    m.characterCount = r.required<qint64>(u"characterCount");
    m.lineCount = r.required<qint64>(u"lineCount");
    m.nonEmptyLineCount = r.required<qint64>(u"nonEmptyLineCount");
    return m;
}

QJsonObject DictalineSelectedTextPayload::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"text", text).put(u"metadata", metadata);
    return w.take();
}

DictalineSelectedTextPayload DictalineSelectedTextPayload::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    return {r.required<QString>(u"text"), r.required<DictalineSelectedTextPayloadMetadata>(u"metadata")};
}

QJsonObject DictalineMaterialEventPayload::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"text", text).put(u"metadata", metadata);
    return w.take();
}

DictalineMaterialEventPayload DictalineMaterialEventPayload::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    DictalineMaterialEventPayload p;
    p.text = r.optional<QString>(u"text");
    p.metadata = r.optional<DictalineSelectedTextPayloadMetadata>(u"metadata");
    return p;
}

QJsonObject DictalineMaterialEventSource::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"appName", appName)
        .put(u"bundleID", bundleID)
        .put(u"windowTitle", windowTitle)
        .put(u"windowKey", windowKey)
        .put(u"captureMethod", captureMethod);
    return w.take();
}

DictalineMaterialEventSource DictalineMaterialEventSource::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    DictalineMaterialEventSource s;
    s.appName = r.optional<QString>(u"appName");
    s.bundleID = r.optional<QString>(u"bundleID");
    s.windowTitle = r.optional<QString>(u"windowTitle");
    s.windowKey = r.optional<QString>(u"windowKey");
    s.captureMethod = r.optional<QString>(u"captureMethod");
    return s;
}

QJsonObject DictalineMaterialEventRequest::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"sessionID", sessionID)
        .put(u"materialID", materialID)
        .put(u"materialType", type)
        .put(u"source", source)
        .put(u"capturedAt", capturedAt)
        .put(u"capturedAtOffsetSec", capturedAtOffsetSec)
        .put(u"availableAtOffsetSec", availableAtOffsetSec)
        .put(u"sourceImageMaterialID", sourceImageMaterialID)
        .put(u"ocrStartedAtOffsetSec", ocrStartedAtOffsetSec)
        .put(u"ocrCompletedAtOffsetSec", ocrCompletedAtOffsetSec)
        .put(u"payload", payload)
        .put(u"context", context);
    return w.take();
}

DictalineMaterialEventRequest DictalineMaterialEventRequest::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    DictalineMaterialEventRequest e;
    e.sessionID = r.required<QString>(u"sessionID");
    e.materialID = r.required<QString>(u"materialID");
    e.type = r.required<DictalineMaterialEventType>(u"materialType");
    e.source = r.optional<DictalineMaterialEventSource>(u"source");
    e.capturedAt = r.required<QString>(u"capturedAt");
    e.capturedAtOffsetSec = r.optional<double>(u"capturedAtOffsetSec");
    e.availableAtOffsetSec = r.optional<double>(u"availableAtOffsetSec");
    e.sourceImageMaterialID = r.optional<QString>(u"sourceImageMaterialID");
    e.ocrStartedAtOffsetSec = r.optional<double>(u"ocrStartedAtOffsetSec");
    e.ocrCompletedAtOffsetSec = r.optional<double>(u"ocrCompletedAtOffsetSec");
    e.payload = r.optional<DictalineMaterialEventPayload>(u"payload");
    e.context = r.optional<DictalineContext>(u"context");
    if (e.payload && e.payload->text) {
        const QString& text = *e.payload->text;
        e.selectedText = DictalineSelectedTextPayload{
            text, e.payload->metadata ? *e.payload->metadata : DictalineSelectedTextPayloadMetadata::statistics(text)};
    }
    return e;
}

QJsonObject DictalineMaterialSemantic::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"materialKind", materialKind)
        .put(u"language", language)
        .put(u"displayLabel", displayLabel)
        .put(u"oneLineSummary", oneLineSummary)
        .put(u"keyTerms", keyTerms)
        .put(u"entities", entities)
        .put(u"tags", tags)
        .put(u"renderAs", renderAs)
        .put(u"compositionHint", compositionHint)
        .put(u"confidence", confidence)
        .put(u"source", source);
    return w.take();
}

DictalineMaterialSemantic DictalineMaterialSemantic::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    DictalineMaterialSemantic s;
    s.materialKind = r.optional<QString>(u"materialKind");
    s.language = r.optional<QString>(u"language");
    s.displayLabel = r.optional<QString>(u"displayLabel");
    s.oneLineSummary = r.optional<QString>(u"oneLineSummary");
    s.keyTerms = r.optional<QList<QString>>(u"keyTerms");
    s.entities = r.optional<QList<QString>>(u"entities");
    s.tags = r.optional<QList<QString>>(u"tags");
    s.renderAs = r.optional<QString>(u"renderAs");
    s.compositionHint = r.optional<QString>(u"compositionHint");
    s.confidence = r.optional<double>(u"confidence");
    s.source = r.optional<QString>(u"source");
    return s;
}

QJsonObject DictalineMaterialEventResponse::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"sessionId", sessionID)
        .put(u"materialId", materialID)
        .put(u"materialType", materialType)
        .put(u"status", status)
        .put(u"summary", summary)
        .put(u"vocabulary", vocabulary)
        .put(u"entities", entities)
        .put(u"tags", tags)
        .put(u"semantic", semantic)
        .put(u"reason", reason);
    return w.take();
}

DictalineMaterialEventResponse DictalineMaterialEventResponse::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    DictalineMaterialEventResponse e;
    e.sessionID = r.optional<QString>(u"sessionId");
    e.materialID = r.optional<QString>(u"materialId");
    e.materialType = r.optional<QString>(u"materialType");
    e.status = r.optional<QString>(u"status");
    e.summary = r.optional<QString>(u"summary");
    e.vocabulary = r.optional<QList<QString>>(u"vocabulary");
    e.entities = r.optional<QList<QString>>(u"entities");
    e.tags = r.optional<QList<QString>>(u"tags");
    e.semantic = r.optional<DictalineMaterialSemantic>(u"semantic");
    e.reason = r.optional<QString>(u"reason");
    return e;
}

void sortInReplayOrder(QList<DictalineMaterialEventRequest>& events) {
    const auto key = [](const DictalineMaterialEventRequest& e) {
        return e.capturedAtOffsetSec.value_or(e.availableAtOffsetSec.value_or(std::numeric_limits<double>::max()));
    };
    std::stable_sort(events.begin(), events.end(), [&](const auto& a, const auto& b) {
        const double ka = key(a), kb = key(b);
        if (ka != kb) return ka < kb;
        return a.materialID < b.materialID;
    });
}

} // namespace ostrel
