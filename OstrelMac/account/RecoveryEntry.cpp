#include "account/RecoveryEntry.h"

#include "account/StateFile.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace ostrel {

// ---- enumerations --------------------------------------------------------------------------------

QString toString(RecoveryEntryKind) { return QStringLiteral("legacyHistory"); }

QString toString(RecoverySourceOrigin value) {
    return value == RecoverySourceOrigin::diskIndexFile ? QStringLiteral("diskIndexFile")
                                                        : QStringLiteral("userDefaultsKey");
}

QString toString(RecoveryPromptState value) {
    switch (value) {
    case RecoveryPromptState::pending:
        return QStringLiteral("pending");
    case RecoveryPromptState::deferred:
        return QStringLiteral("deferred");
    case RecoveryPromptState::claimed:
        return QStringLiteral("claimed");
    }
    return {};
}

QString toString(RecoverySourceDisposition value) {
    switch (value) {
    case RecoverySourceDisposition::pending:
        return QStringLiteral("pending");
    case RecoverySourceDisposition::retained:
        return QStringLiteral("retained");
    case RecoverySourceDisposition::removed:
        return QStringLiteral("removed");
    }
    return {};
}

namespace {
template <class E>
std::optional<E> parseEnum(QStringView text, std::initializer_list<E> cases) {
    for (E e : cases)
        if (text == toString(e)) return e;
    return std::nullopt;
}
} // namespace

template <>
std::optional<RecoveryEntryKind> fromString<RecoveryEntryKind>(QStringView text) {
    return parseEnum(text, {RecoveryEntryKind::legacyHistory});
}
template <>
std::optional<RecoverySourceOrigin> fromString<RecoverySourceOrigin>(QStringView text) {
    return parseEnum(text, {RecoverySourceOrigin::diskIndexFile, RecoverySourceOrigin::userDefaultsKey});
}
template <>
std::optional<RecoveryPromptState> fromString<RecoveryPromptState>(QStringView text) {
    return parseEnum(text, {RecoveryPromptState::pending, RecoveryPromptState::deferred, RecoveryPromptState::claimed});
}
template <>
std::optional<RecoverySourceDisposition> fromString<RecoverySourceDisposition>(QStringView text) {
    return parseEnum(text, {RecoverySourceDisposition::pending, RecoverySourceDisposition::retained,
                            RecoverySourceDisposition::removed});
}

// ---- RecoveryEntry -------------------------------------------------------------------------------

namespace {

void putDate(QJsonObject& o, const QString& key, const std::optional<QDateTime>& date) {
    if (date) json::put(o, key, statefile::referenceSeconds(*date));
}

std::optional<QDateTime> optDate(const json::ObjectReader& r, QStringView key) {
    if (const auto seconds = r.optNumber(key)) return statefile::dateFromReferenceSeconds(*seconds);
    return std::nullopt;
}

} // namespace

QJsonObject RecoveryEntry::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("kind"), toString(kind));
    o.insert(QStringLiteral("sourceHash"), sourceHash);
    json::putOptional(o, QStringLiteral("redactedEmailHint"), redactedEmailHint);
    json::putOptional(o, QStringLiteral("legacySourceStorageKey"), legacySourceStorageKey);
    if (legacySourceOrigin) o.insert(QStringLiteral("legacySourceOrigin"), toString(*legacySourceOrigin));
    o.insert(QStringLiteral("itemCount"), QJsonValue(itemCount));
    o.insert(QStringLiteral("approximateBytes"), QJsonValue(approximateBytes));
    putDate(o, QStringLiteral("lastItemTimestamp"), lastItemTimestamp);
    putDate(o, QStringLiteral("createdAt"), createdAt);
    putDate(o, QStringLiteral("firstObservedAt"), firstObservedAt);
    putDate(o, QStringLiteral("finalReminderShownAt"), finalReminderShownAt);
    o.insert(QStringLiteral("promptState"), toString(promptState));
    json::putOptional(o, QStringLiteral("claimedNamespace"), claimedNamespace);
    putDate(o, QStringLiteral("claimedAt"), claimedAt);
    if (legacySourceDisposition)
        o.insert(QStringLiteral("legacySourceDisposition"), toString(*legacySourceDisposition));
    putDate(o, QStringLiteral("legacySourceDispositionAt"), legacySourceDispositionAt);
    return o;
}

RecoveryEntry RecoveryEntry::fromJson(const QJsonObject& object) {
    const json::ObjectReader r(object);
    RecoveryEntry e;
    e.id = r.string(u"id");
    e.kind = r.enumeration<RecoveryEntryKind>(u"kind");
    e.sourceHash = r.string(u"sourceHash");
    e.redactedEmailHint = r.optString(u"redactedEmailHint");
    e.legacySourceStorageKey = r.optString(u"legacySourceStorageKey");
    e.legacySourceOrigin = r.optEnumeration<RecoverySourceOrigin>(u"legacySourceOrigin");
    e.itemCount = r.int64(u"itemCount");
    e.approximateBytes = r.int64(u"approximateBytes");
    e.lastItemTimestamp = optDate(r, u"lastItemTimestamp");
    e.createdAt = statefile::dateFromReferenceSeconds(r.number(u"createdAt"));
    e.firstObservedAt = optDate(r, u"firstObservedAt");
    e.finalReminderShownAt = optDate(r, u"finalReminderShownAt");
    e.promptState = r.enumeration<RecoveryPromptState>(u"promptState");
    e.claimedNamespace = r.optString(u"claimedNamespace");
    e.claimedAt = optDate(r, u"claimedAt");
    e.legacySourceDisposition = r.optEnumeration<RecoverySourceDisposition>(u"legacySourceDisposition");
    e.legacySourceDispositionAt = optDate(r, u"legacySourceDispositionAt");
    return e;
}

QByteArray RecoveryEntry::encoded() const { return QJsonDocument(toJson()).toJson(QJsonDocument::Indented); }

std::optional<RecoveryEntry> RecoveryEntry::decode(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    try {
        return fromJson(doc.object());
    } catch (const Error&) {
        return std::nullopt;
    }
}

bool isRecoveryEntryID(const QString& id) {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("legacy-[0-9a-f]{16}")));
    return pattern.match(id).hasMatch();
}

// ---- StorageMigratorError ------------------------------------------------------------------------

StorageMigratorError::StorageMigratorError(Case c)
    : Error(c == Case::recoveryEntryNotFound ? QStringLiteral("StorageMigratorError.recoveryEntryNotFound")
                                             : QStringLiteral("StorageMigratorError.missingSourceMetadata")),
      case_(c) {}

} // namespace ostrel
