#include "history/MemoryPrivacyRule.h"

#include "runtime/Error.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"
#include "runtime/json/Json.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace ostrel {

namespace {

// Canonical hyphenated form only, in either letter case (no braces).
QUuid readRuleID(const QJsonValue& value, const QString& path) {
    const QString text = json::readString(value, path);
    const QUuid id = QUuid::fromString(text);
    if (text.size() != 36 || id.isNull()) throw DecodingError(path, QStringLiteral("not a UUID"));
    return id;
}

// The value a rule looks at, lower-cased; absent when the packet has none.
std::optional<QString> valueFor(MemoryPrivacyRule::Field field, const MemoryPacket::Source& source,
                                const QString& lowerText) {
    using Field = MemoryPrivacyRule::Field;
    auto lower = [](const std::optional<QString>& v) -> std::optional<QString> {
        if (!v) return std::nullopt;
        return v->toLower();
    };
    switch (field) {
    case Field::app:
        return lower(source.app);
    case Field::domain:
        return lower(source.domain);
    case Field::url:
        return lower(source.url);
    case Field::sourceType:
        return toString(source.type).toLower();
    case Field::content:
        return lowerText;
    }
    return std::nullopt;
}

} // namespace

QJsonObject MemoryPrivacyRule::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"id", uuidUpper(id))
        .put(u"field", field)
        .put(u"pattern", pattern)
        .put(u"matchType", matchType)
        .put(u"enabled", enabled);
    return w.take();
}

MemoryPrivacyRule MemoryPrivacyRule::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    MemoryPrivacyRule rule;
    if (!r.has(u"id")) throw DecodingError(r.pathFor(u"id"), QStringLiteral("missing required field"));
    rule.id = readRuleID(r.value(u"id"), r.pathFor(u"id"));
    rule.field = r.required<Field>(u"field");
    rule.pattern = r.required<QString>(u"pattern");
    rule.matchType = r.required<MatchType>(u"matchType");
    rule.enabled = r.required<bool>(u"enabled");
    return rule;
}

QByteArray MemoryPrivacyRule::encodeList(const QList<MemoryPrivacyRule>& rules) {
    QJsonArray array;
    for (const MemoryPrivacyRule& rule : rules) array.append(rule.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QList<MemoryPrivacyRule> MemoryPrivacyRule::decodeList(const QByteArray& data) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError) throw DecodingError(QString(), error.errorString());
    if (!document.isArray()) throw DecodingError(QString(), QStringLiteral("not an array"));
    const QJsonArray array = document.array();
    QList<MemoryPrivacyRule> rules;
    rules.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QString path = json::childPath(QString(), i);
        const QJsonObject object = json::readObject(array.at(i), path);
        rules.append(json::prefixed(path, [&] { return fromJson(object); }));
    }
    return rules;
}

QList<MemoryPrivacyRule> MemoryPrivacyRule::loadRules() { return loadRules(UserDefaults::standard()); }

QList<MemoryPrivacyRule> MemoryPrivacyRule::loadRules(const UserDefaults& defaults) {
    const std::optional<QByteArray> data = defaults.dataForKey(settingsKey);
    if (!data) return {};
    try {
        return decodeList(*data);
    } catch (const std::exception&) {
        // One bad element disables the whole list.
        return {};
    }
}

bool MemoryPrivacyRule::isExcluded(const MemoryPacket::Source& source, const QString& text,
                                   const QList<MemoryPrivacyRule>& rules) {
    const QString lowerText = text.toLower();
    for (const MemoryPrivacyRule& rule : rules) {
        if (!rule.enabled) continue;
        const QString pattern = trimmedWhitespaceAndNewlines(rule.pattern).toLower();
        if (pattern.isEmpty()) continue;
        const std::optional<QString> value = valueFor(rule.field, source, lowerText);
        if (!value || value->isEmpty()) continue;
        const bool matches = rule.matchType == MatchType::equals ? *value == pattern : value->contains(pattern);
        if (matches) return true;
    }
    return false;
}

} // namespace ostrel
