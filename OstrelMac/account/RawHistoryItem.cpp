#include "account/RawHistoryItem.h"

#include "account/StateFile.h"
#include "runtime/Error.h"
#include "runtime/json/RecordCoding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <algorithm>

namespace ostrel {

namespace {

std::optional<QUuid> parseHyphenatedUuid(const QString& text) {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}")));
    if (!pattern.match(text).hasMatch()) return std::nullopt;
    return QUuid::fromString(text);
}

} // namespace

QDateTime RawHistoryItem::timestampDate() const { return statefile::dateFromReferenceSeconds(timestamp); }

RawHistoryItem RawHistoryItem::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    const auto id = parseHyphenatedUuid(r.required<QString>(u"id"));
    if (!id) throw DecodingError(r.pathFor(u"id"), QStringLiteral("not a UUID"));
    RawHistoryItem item{*id, r.required<double>(u"timestamp"), object};
    try {
        item.timestampDate(); // a time that is no date is refused here, not wrapped later
    } catch (const DecodingError& error) {
        throw DecodingError(r.pathFor(u"timestamp"), error.reason());
    }
    return item;
}

std::optional<QList<RawHistoryItem>> RawHistoryItem::decodeList(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
    try {
        return json::decode<QList<RawHistoryItem>>(QJsonValue(doc.array()), KeyCoding::plain);
    } catch (const Error&) {
        return std::nullopt;
    }
}

QByteArray RawHistoryItem::encodeList(const QList<RawHistoryItem>& items) {
    QJsonArray array;
    for (const RawHistoryItem& item : items) array.append(item.json);
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

void sortNewestFirst(QList<RawHistoryItem>& items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const RawHistoryItem& a, const RawHistoryItem& b) { return a.timestamp > b.timestamp; });
}

} // namespace ostrel
