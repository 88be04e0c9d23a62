#include "history/HistoryItem.h"

#include "account/Namespace.h"
#include "account/StateFile.h"
#include "history/HistoryCoding.h"
#include "runtime/Text.h"

#include <QSet>
#include <array>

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

constexpr std::array<std::pair<QuickAnswerHistoryStatus, const char16_t*>, 6> kQuickAnswerStatuses{{
    {QuickAnswerHistoryStatus::inProgress, u"inProgress"},
    {QuickAnswerHistoryStatus::completed, u"completed"},
    {QuickAnswerHistoryStatus::failed, u"failed"},
    {QuickAnswerHistoryStatus::cancelled, u"cancelled"},
    {QuickAnswerHistoryStatus::unconfirmed, u"unconfirmed"},
    {QuickAnswerHistoryStatus::interrupted, u"interrupted"},
}};

template <class T>
void putOwn(QJsonObject& o, const QString& key, const std::optional<T>& value) {
    if (value) o.insert(key, wire::prefixed(key, [&] { return value->toJson(); }));
}

template <class T>
void putOwnList(QJsonObject& o, const QString& key, const std::optional<QList<T>>& list) {
    if (list) o.insert(key, wire::prefixed(key, [&] { return json::arrayOf(*list, [](const T& e) { return e.toJson(); }); }));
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

HistoryItem HistoryItem::fromJson(const QJsonObject& object) {
    const json::ObjectReader r(object);
    HistoryItem item;
    const auto id = parseCanonicalUuid(r.string(u"id"));
    if (!id) throw DecodingError(QStringLiteral("id"), QStringLiteral("not a UUID"));
    item.id = *id;
    item.type = r.enumeration<ItemType>(u"type");
    item.text = r.string(u"text");
    item.timestamp = readDate(r, u"timestamp");
    item.duration = r.optNumber(u"duration");
    item.answer = r.optString(u"answer");
    item.selectedText = r.optString(u"selectedText");
    item.url = r.optString(u"url");
    item.windowTitle = r.optString(u"windowTitle");
    item.roiImagePath = r.optString(u"roiImagePath");
    item.windowScreenshotPath = r.optString(u"windowScreenshotPath");
    item.audioFilePath = r.optString(u"audioFilePath");
    item.screenshotPaths = optStrings(r, u"screenshotPaths");
    item.imageFilePaths = optStrings(r, u"imageFilePaths");
    item.releaseTargetBundleID = r.optString(u"releaseTargetBundleID");
    item.serializedMaterials = r.optList(u"serializedMaterials", json::recordElement<SerializedDLMaterial>);
    item.deliveryText = r.optString(u"deliveryText");
    item.dictalineContext = optRecord<DictalineContext>(r, u"dictalineContext");
    item.dictalineMaterialEvents = optRecords<DictalineMaterialEventRequest>(r, u"dictalineMaterialEvents");
    item.dictalineActiveMaterialIDs = optStrings(r, u"dictalineActiveMaterialIDs");
    item.dictalineRecentSpeechContext = optRecords<DictalineRecentSpeechContext>(r, u"dictalineRecentSpeechContext");
    item.dictalineReplaySnapshot = r.optRecord<DictalineReplaySnapshot>(u"dictalineReplaySnapshot");
    item.dictalineContextEnvelope = r.optRecord<DictalineContextEnvelope>(u"dictalineContextEnvelope");
    item.quickAnswerContextEnvelope = r.optRecord<QuickAnswerContextEnvelope>(u"quickAnswerContextEnvelope");
    if (const auto status = r.optString(u"quickAnswerStatus"))
        item.quickAnswerStatus = fromString<QuickAnswerHistoryStatus>(*status).value_or(QuickAnswerHistoryStatus::interrupted);
    item.quickAnswerFailure = r.optRecord<QuickAnswerFailureRecord>(u"quickAnswerFailure");
    item.quickAnswerDelivery = r.optRecord<QuickAnswerDeliveryRecord>(u"quickAnswerDelivery");
    item.quickAnswerDeliveryAttempts =
        r.optList(u"quickAnswerDeliveryAttempts", json::recordElement<QuickAnswerDeliveryAttempt>);
    if (const auto status = r.optString(u"transcriptStatus"))
        item.transcriptStatus = *status == u"failed" ? TranscriptHistoryStatus::failed : TranscriptHistoryStatus::completed;
    item.transcriptFailure = r.optRecord<TranscriptFailureRecord>(u"transcriptFailure");
    if (const auto settlement = r.optString(u"transcriptImageSettlement"))
        item.transcriptImageSettlement =
            fromString<TranscriptImageSettlement>(*settlement).value_or(TranscriptImageSettlement::none);
    item.storedFields = object;
    return item;
}

QJsonObject HistoryItem::toJson() const {
    QJsonObject o;
    for (auto it = storedFields.begin(); it != storedFields.end(); ++it)
        if (!knownKeys().contains(it.key())) o.insert(it.key(), it.value());

    o.insert(QStringLiteral("id"), uuidUpper(id));
    o.insert(QStringLiteral("type"), toString(type));
    o.insert(QStringLiteral("text"), text);
    o.insert(QStringLiteral("timestamp"), json::finiteNumber(timestampSeconds(), QStringLiteral("timestamp")));
    json::putOptional(o, QStringLiteral("duration"), duration);
    json::putOptional(o, QStringLiteral("answer"), answer);
    json::putOptional(o, QStringLiteral("selectedText"), selectedText);
    json::putOptional(o, QStringLiteral("url"), url);
    json::putOptional(o, QStringLiteral("windowTitle"), windowTitle);
    json::putOptional(o, QStringLiteral("roiImagePath"), roiImagePath);
    json::putOptional(o, QStringLiteral("windowScreenshotPath"), windowScreenshotPath);
    json::putOptional(o, QStringLiteral("audioFilePath"), audioFilePath);
    putStrings(o, QStringLiteral("screenshotPaths"), screenshotPaths);
    putStrings(o, QStringLiteral("imageFilePaths"), imageFilePaths);
    json::putOptional(o, QStringLiteral("releaseTargetBundleID"), releaseTargetBundleID);
    putOwnList(o, QStringLiteral("serializedMaterials"), serializedMaterials);
    json::putOptional(o, QStringLiteral("deliveryText"), deliveryText);
    putRecord(o, QStringLiteral("dictalineContext"), dictalineContext);
    putRecords(o, QStringLiteral("dictalineMaterialEvents"), dictalineMaterialEvents);
    putStrings(o, QStringLiteral("dictalineActiveMaterialIDs"), dictalineActiveMaterialIDs);
    putRecords(o, QStringLiteral("dictalineRecentSpeechContext"), dictalineRecentSpeechContext);
    putOwn(o, QStringLiteral("dictalineReplaySnapshot"), dictalineReplaySnapshot);
    putOwn(o, QStringLiteral("dictalineContextEnvelope"), dictalineContextEnvelope);
    putOwn(o, QStringLiteral("quickAnswerContextEnvelope"), quickAnswerContextEnvelope);
    if (quickAnswerStatus) o.insert(QStringLiteral("quickAnswerStatus"), toString(*quickAnswerStatus));
    putOwn(o, QStringLiteral("quickAnswerFailure"), quickAnswerFailure);
    putOwn(o, QStringLiteral("quickAnswerDelivery"), quickAnswerDelivery);
    putOwnList(o, QStringLiteral("quickAnswerDeliveryAttempts"), quickAnswerDeliveryAttempts);
    if (transcriptStatus) o.insert(QStringLiteral("transcriptStatus"), toString(*transcriptStatus));
    putOwn(o, QStringLiteral("transcriptFailure"), transcriptFailure);
    if (transcriptImageSettlement)
        o.insert(QStringLiteral("transcriptImageSettlement"), toString(*transcriptImageSettlement));
    return o;
}

QString toString(HistoryItem::ItemType type) {
    switch (type) {
    case HistoryItem::ItemType::transcript: return QStringLiteral("transcript");
    case HistoryItem::ItemType::qa: return QStringLiteral("qa");
    case HistoryItem::ItemType::prompt: return QStringLiteral("prompt");
    }
    return {};
}

template <>
std::optional<HistoryItem::ItemType> fromString<HistoryItem::ItemType>(QStringView text) {
    for (auto type : {HistoryItem::ItemType::transcript, HistoryItem::ItemType::qa, HistoryItem::ItemType::prompt})
        if (text == toString(type)) return type;
    return std::nullopt;
}

QString toString(TranscriptHistoryStatus status) {
    return status == TranscriptHistoryStatus::failed ? QStringLiteral("failed") : QStringLiteral("completed");
}

QString toString(QuickAnswerHistoryStatus status) {
    for (const auto& [s, text] : kQuickAnswerStatuses)
        if (s == status) return QString::fromUtf16(text);
    return {};
}

template <>
std::optional<QuickAnswerHistoryStatus> fromString<QuickAnswerHistoryStatus>(QStringView text) {
    for (const auto& [s, name] : kQuickAnswerStatuses)
        if (text == QStringView(name)) return s;
    return std::nullopt;
}

QuickAnswerHistoryStatus quickAnswerStatus(QuickAnswerDeliveryRecord::Stage stage) {
    using Stage = QuickAnswerDeliveryRecord::Stage;
    switch (stage) {
    case Stage::completed: return QuickAnswerHistoryStatus::completed;
    case Stage::failed: return QuickAnswerHistoryStatus::failed;
    case Stage::cancelled: return QuickAnswerHistoryStatus::cancelled;
    case Stage::unconfirmed: return QuickAnswerHistoryStatus::unconfirmed;
    case Stage::interrupted: return QuickAnswerHistoryStatus::interrupted;
    default: return QuickAnswerHistoryStatus::inProgress;
    }
}

bool isBarePathComponent(const QString& name) {
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(QLatin1Char('/')) &&
           !name.contains(QChar(0));
}

} // namespace ostrel
