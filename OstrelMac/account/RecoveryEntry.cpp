#include "account/RecoveryEntry.h"

#include "account/StateFile.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace ostrel {

// ---- RecoveryEntry -------------------------------------------------------------------------------

namespace {

std::optional<double> seconds(const std::optional<QDateTime>& date) {
    if (date) return statefile::referenceSeconds(*date);
    return std::nullopt;
}

std::optional<QDateTime> optDate(const RecordReader& r, QStringView key) {
    if (const auto seconds = r.optional<double>(key)) return statefile::dateFromReferenceSeconds(*seconds);
    return std::nullopt;
}

} // namespace

QJsonObject RecoveryEntry::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"id", id)
        .put(u"kind", kind)
        .put(u"sourceHash", sourceHash)
        .put(u"redactedEmailHint", redactedEmailHint)
        .put(u"legacySourceStorageKey", legacySourceStorageKey)
        .put(u"legacySourceOrigin", legacySourceOrigin)
        .put(u"itemCount", itemCount)
        .put(u"approximateBytes", approximateBytes)
        .put(u"lastItemTimestamp", seconds(lastItemTimestamp))
        .put(u"createdAt", statefile::referenceSeconds(createdAt))
        .put(u"firstObservedAt", seconds(firstObservedAt))
        .put(u"finalReminderShownAt", seconds(finalReminderShownAt))
        .put(u"promptState", promptState)
        .put(u"claimedNamespace", claimedNamespace)
        .put(u"claimedAt", seconds(claimedAt))
        .put(u"legacySourceDisposition", legacySourceDisposition)
        .put(u"legacySourceDispositionAt", seconds(legacySourceDispositionAt));
    return w.take();
}

RecoveryEntry RecoveryEntry::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    RecoveryEntry e;
    e.id = r.required<QString>(u"id");
    e.kind = r.required<RecoveryEntryKind>(u"kind");
    e.sourceHash = r.required<QString>(u"sourceHash");
    e.redactedEmailHint = r.optional<QString>(u"redactedEmailHint");
    e.legacySourceStorageKey = r.optional<QString>(u"legacySourceStorageKey");
    e.legacySourceOrigin = r.optional<RecoverySourceOrigin>(u"legacySourceOrigin");
    e.itemCount = r.required<qint64>(u"itemCount");
    e.approximateBytes = r.required<qint64>(u"approximateBytes");
    e.lastItemTimestamp = optDate(r, u"lastItemTimestamp");
    e.createdAt = statefile::dateFromReferenceSeconds(r.required<double>(u"createdAt"));
    e.firstObservedAt = optDate(r, u"firstObservedAt");
    e.finalReminderShownAt = optDate(r, u"finalReminderShownAt");
    e.promptState = r.required<RecoveryPromptState>(u"promptState");
    e.claimedNamespace = r.optional<QString>(u"claimedNamespace");
    e.claimedAt = optDate(r, u"claimedAt");
    e.legacySourceDisposition = r.optional<RecoverySourceDisposition>(u"legacySourceDisposition");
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
