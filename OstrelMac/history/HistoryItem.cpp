#include "history/HistoryItem.h"

#include "account/Namespace.h"
#include "account/StateFile.h"
#include "history/HistoryCoding.h"
#include "runtime/Text.h"

#include <QSet>

namespace ostrel {

using namespace historycoding;

namespace {

// Every key the item reads; the others are carried over from the stored object.
const QSet<QString>& knownKeys() {
    static const QSet<QString> keys{
        QStringLiteral("id"),
        QStringLiteral("type"),
        QStringLiteral("text"),
        QStringLiteral("timestamp"),
        QStringLiteral("duration"),
        QStringLiteral("answer"),
        QStringLiteral("selectedText"),
        QStringLiteral("url"),
        QStringLiteral("windowTitle"),
        QStringLiteral("roiImagePath"),
        QStringLiteral("windowScreenshotPath"),
        QStringLiteral("audioFilePath"),
        QStringLiteral("screenshotPaths"),
        QStringLiteral("imageFilePaths"),
        QStringLiteral("releaseTargetBundleID"),
        QStringLiteral("serializedMaterials"),
        QStringLiteral("deliveryText"),
        QStringLiteral("dictalineContext"),
        QStringLiteral("dictalineMaterialEvents"),
        QStringLiteral("dictalineActiveMaterialIDs"),
        QStringLiteral("dictalineRecentSpeechContext"),
        QStringLiteral("dictalineReplaySnapshot"),
        QStringLiteral("dictalineContextEnvelope"),
        QStringLiteral("quickAnswerContextEnvelope"),
        QStringLiteral("quickAnswerStatus"),
        QStringLiteral("quickAnswerFailure"),
        QStringLiteral("quickAnswerDelivery"),
        QStringLiteral("quickAnswerDeliveryAttempts"),
        QStringLiteral("transcriptStatus"),
        QStringLiteral("transcriptFailure"),
        QStringLiteral("transcriptImageSettlement"),
    };
    return keys;
}

} // namespace

HistoryItem HistoryItem::make(ItemType type, QString text, QDateTime timestamp) {
    HistoryItem item;
    item.id = QUuid::createUuid();
    item.type = type;
    item.text = std::move(text);
    item.timestamp = std::move(timestamp);
    return item;
}

double HistoryItem::timestampSeconds() const {
    const QJsonValue stored = storedFields.value(QStringLiteral("timestamp"));
    if (stored.isDouble() && statefile::dateFromReferenceSeconds(stored.toDouble()) == timestamp)
        return stored.toDouble();
    return statefile::referenceSeconds(timestamp);
}

HistoryItem HistoryItem::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    HistoryItem item;
    const auto id = parseCanonicalUuid(r.required<QString>(u"id"));
    if (!id) throw DecodingError(r.pathFor(u"id"), QStringLiteral("not a UUID"));
    item.id = *id;
    item.type = r.required<ItemType>(u"type");
    item.text = r.required<QString>(u"text");
    item.timestamp = readDate(r, u"timestamp");
    item.duration = r.optional<double>(u"duration");
    item.answer = r.optional<QString>(u"answer");
    item.selectedText = r.optional<QString>(u"selectedText");
    item.url = r.optional<QString>(u"url");
    item.windowTitle = r.optional<QString>(u"windowTitle");
    item.roiImagePath = r.optional<QString>(u"roiImagePath");
    item.windowScreenshotPath = r.optional<QString>(u"windowScreenshotPath");
    item.audioFilePath = r.optional<QString>(u"audioFilePath");
    item.screenshotPaths = r.optional<QList<QString>>(u"screenshotPaths");
    item.imageFilePaths = r.optional<QList<QString>>(u"imageFilePaths");
    item.releaseTargetBundleID = r.optional<QString>(u"releaseTargetBundleID");
    item.serializedMaterials = r.optional<QList<SerializedDLMaterial>>(u"serializedMaterials");
    item.deliveryText = r.optional<QString>(u"deliveryText");
    item.dictalineContext = r.optional<DictalineContext>(u"dictalineContext");
    item.dictalineMaterialEvents = r.optional<QList<DictalineMaterialEventRequest>>(u"dictalineMaterialEvents");
    item.dictalineActiveMaterialIDs = r.optional<QList<QString>>(u"dictalineActiveMaterialIDs");
    item.dictalineRecentSpeechContext =
        r.optional<QList<DictalineRecentSpeechContext>>(u"dictalineRecentSpeechContext");
    item.dictalineReplaySnapshot = r.optional<DictalineReplaySnapshot>(u"dictalineReplaySnapshot");
    // An envelope this build cannot read (an unknown source or material kind) is left out rather
    // than making the item, and with it the whole index, unreadable.
    try {
        item.dictalineContextEnvelope = r.optional<DictalineContextEnvelope>(u"dictalineContextEnvelope");
    } catch (const DecodingError&) {
        item.dictalineContextEnvelope.reset();
    }
    item.quickAnswerContextEnvelope = r.optional<QuickAnswerContextEnvelope>(u"quickAnswerContextEnvelope");
    // Status words this build does not know fall back instead of failing the item.
    if (const auto status = r.optional<QString>(u"quickAnswerStatus"))
        item.quickAnswerStatus =
            fromString<QuickAnswerHistoryStatus>(*status).value_or(QuickAnswerHistoryStatus::interrupted);
    item.quickAnswerFailure = r.optional<QuickAnswerFailureRecord>(u"quickAnswerFailure");
    // A delivery record this build cannot read (another build's provider, a broken value) is kept
    // as it was stored and written back unchanged; the rest of the item still loads.
    try {
        item.quickAnswerDelivery = r.optional<QuickAnswerDeliveryRecord>(u"quickAnswerDelivery");
    } catch (const DecodingError&) {
        item.quickAnswerDelivery.reset();
        item.storedFields.insert(QStringLiteral("quickAnswerDelivery"), object.value(u"quickAnswerDelivery"));
    }
    try {
        item.quickAnswerDeliveryAttempts =
            r.optional<QList<QuickAnswerDeliveryAttempt>>(u"quickAnswerDeliveryAttempts");
    } catch (const DecodingError&) {
        item.quickAnswerDeliveryAttempts.reset();
        item.storedFields.insert(QStringLiteral("quickAnswerDeliveryAttempts"),
                                 object.value(u"quickAnswerDeliveryAttempts"));
    }
    if (const auto status = r.optional<QString>(u"transcriptStatus"))
        item.transcriptStatus =
            *status == u"failed" ? TranscriptHistoryStatus::failed : TranscriptHistoryStatus::completed;
    item.transcriptFailure = r.optional<TranscriptFailureRecord>(u"transcriptFailure");
    if (const auto settlement = r.optional<QString>(u"transcriptImageSettlement"))
        item.transcriptImageSettlement =
            fromString<TranscriptImageSettlement>(*settlement).value_or(TranscriptImageSettlement::none);
    // Only what toJson() and timestampSeconds() need of the stored object (holding all of it
    // would keep every item's text twice): the keys this build does not know, and the stored
    // time when the date alone would not give it back exactly.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() == u"timestamp") {
            if (statefile::referenceSeconds(item.timestamp) != it.value().toDouble())
                item.storedFields.insert(it.key(), it.value());
        } else if (!knownKeys().contains(it.key())) {
            item.storedFields.insert(it.key(), it.value());
        }
    }
    // A delivered text is mostly the transcript itself: one string for both.
    if (item.deliveryText && *item.deliveryText == item.text) item.deliveryText = item.text;
    return item;
}

QJsonObject HistoryItem::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"id", uuidUpper(id))
        .put(u"type", type)
        .put(u"text", text)
        .put(u"timestamp", timestampSeconds())
        .put(u"duration", duration)
        .put(u"answer", answer)
        .put(u"selectedText", selectedText)
        .put(u"url", url)
        .put(u"windowTitle", windowTitle)
        .put(u"roiImagePath", roiImagePath)
        .put(u"windowScreenshotPath", windowScreenshotPath)
        .put(u"audioFilePath", audioFilePath)
        .put(u"screenshotPaths", screenshotPaths)
        .put(u"imageFilePaths", imageFilePaths)
        .put(u"releaseTargetBundleID", releaseTargetBundleID)
        .put(u"serializedMaterials", serializedMaterials)
        .put(u"deliveryText", deliveryText)
        .put(u"dictalineMaterialEvents", dictalineMaterialEvents)
        .put(u"dictalineActiveMaterialIDs", dictalineActiveMaterialIDs)
        .put(u"dictalineRecentSpeechContext", dictalineRecentSpeechContext)
        .put(u"dictalineReplaySnapshot", dictalineReplaySnapshot)
        .put(u"dictalineContextEnvelope", dictalineContextEnvelope)
        .put(u"quickAnswerStatus", quickAnswerStatus)
        .put(u"quickAnswerDeliveryAttempts", quickAnswerDeliveryAttempts)
        .put(u"transcriptStatus", transcriptStatus)
        .put(u"transcriptImageSettlement", transcriptImageSettlement);
    if (dictalineContext) w.put(u"dictalineContext", *dictalineContext);
    if (quickAnswerContextEnvelope) w.put(u"quickAnswerContextEnvelope", *quickAnswerContextEnvelope);
    if (quickAnswerFailure) w.put(u"quickAnswerFailure", *quickAnswerFailure);
    if (quickAnswerDelivery) w.put(u"quickAnswerDelivery", *quickAnswerDelivery);
    if (transcriptFailure) w.put(u"transcriptFailure", *transcriptFailure);
    QJsonObject o = w.take();
    for (auto it = storedFields.begin(); it != storedFields.end(); ++it)
        if (!knownKeys().contains(it.key())) o.insert(it.key(), it.value());
    // Unreadable delivery values go back as they came, until a new record replaces them.
    for (const QString& key : {QStringLiteral("quickAnswerDelivery"), QStringLiteral("quickAnswerDeliveryAttempts")})
        if (!o.contains(key) && storedFields.contains(key)) o.insert(key, storedFields.value(key));
    return o;
}

QuickAnswerHistoryStatus quickAnswerStatus(QuickAnswerDeliveryRecord::Stage stage) {
    using Stage = QuickAnswerDeliveryRecord::Stage;
    switch (stage) {
    case Stage::completed:
        return QuickAnswerHistoryStatus::completed;
    case Stage::failed:
        return QuickAnswerHistoryStatus::failed;
    case Stage::cancelled:
        return QuickAnswerHistoryStatus::cancelled;
    case Stage::unconfirmed:
        return QuickAnswerHistoryStatus::unconfirmed;
    case Stage::interrupted:
        return QuickAnswerHistoryStatus::interrupted;
    default:
        return QuickAnswerHistoryStatus::inProgress;
    }
}

} // namespace ostrel
