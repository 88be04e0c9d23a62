#pragma once
// The record of one quarantined legacy history: <root>/quarantine/<id>/meta.json, beside the
// untouched copy of the legacy source in <root>/quarantine/<id>/history/index.json.
//
//   {"approximateBytes": 4096, "createdAt": 7.2e8, "id": "legacy-0123456789abcdef",
//    "itemCount": 3, "kind": "legacyHistory", "promptState": "pending", ...}
//
// Written pretty-printed with sorted keys; dates are seconds since 2001-01-01T00:00:00Z.
// Absent optionals are left out; on reading they may also be null.

#include "runtime/Error.h"
#include "runtime/json/EnumText.h"
#include "runtime/json/RecordCoding.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace ostrel {

enum class RecoveryEntryKind { legacyHistory };

// Where the legacy source lives.
enum class RecoverySourceOrigin { diskIndexFile, userDefaultsKey };

// Whether the history has been imported. `deferred` is read as "not imported" and kept as is.
enum class RecoveryPromptState { pending, deferred, claimed };

// What became of the legacy source after the import.
enum class RecoverySourceDisposition { pending, retained, removed };

constexpr auto enumText(RecoveryEntryKind) {
    using enum RecoveryEntryKind;
    return std::to_array<EnumCase<RecoveryEntryKind>>({{legacyHistory, "legacyHistory"}});
}
constexpr auto enumText(RecoverySourceOrigin) {
    using enum RecoverySourceOrigin;
    return std::to_array<EnumCase<RecoverySourceOrigin>>({
        {diskIndexFile, "diskIndexFile"},
        {userDefaultsKey, "userDefaultsKey"},
    });
}
constexpr auto enumText(RecoveryPromptState) {
    using enum RecoveryPromptState;
    return std::to_array<EnumCase<RecoveryPromptState>>({
        {pending, "pending"},
        {deferred, "deferred"},
        {claimed, "claimed"},
    });
}
constexpr auto enumText(RecoverySourceDisposition) {
    using enum RecoverySourceDisposition;
    return std::to_array<EnumCase<RecoverySourceDisposition>>({
        {pending, "pending"},
        {retained, "retained"},
        {removed, "removed"},
    });
}

struct RecoveryEntry {
    QString id; // "legacy-" + sourceHash, and the name of the entry's folder
    RecoveryEntryKind kind = RecoveryEntryKind::legacyHistory;
    QString sourceHash; // 16 lower-case hex digits of SHA-256(storage key)
    std::optional<QString> redactedEmailHint;
    std::optional<QString> legacySourceStorageKey;
    std::optional<RecoverySourceOrigin> legacySourceOrigin;
    qint64 itemCount = 0;
    qint64 approximateBytes = 0;
    std::optional<QDateTime> lastItemTimestamp;
    QDateTime createdAt;
    std::optional<QDateTime> firstObservedAt;
    std::optional<QDateTime> finalReminderShownAt;
    RecoveryPromptState promptState = RecoveryPromptState::pending;
    std::optional<QString> claimedNamespace; // Namespace::storageIdentifier()
    std::optional<QDateTime> claimedAt;
    std::optional<RecoverySourceDisposition> legacySourceDisposition;
    std::optional<QDateTime> legacySourceDispositionAt;

    // Throws EncodingError for a date that is not a finite number of seconds.
    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    // Throws DecodingError when a required field is missing or null, a value has the wrong
    // type, or an enumeration text is unknown.
    static RecoveryEntry fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);

    // The pretty-printed, key-sorted bytes of meta.json.
    QByteArray encoded() const;
    // nullopt for bytes that are not a readable record.
    static std::optional<RecoveryEntry> decode(const QByteArray& bytes);

    // The date lists are ordered by: the newest item's time, else when the record was made.
    QDateTime recencyDate() const { return lastItemTimestamp.value_or(createdAt); }
    // True only when a's recency date is strictly later than b's.
    static bool isMoreRecent(const RecoveryEntry& a, const RecoveryEntry& b) {
        return a.recencyDate() > b.recencyDate();
    }

    bool operator==(const RecoveryEntry&) const = default;
};

// "legacy-" followed by 16 lower-case hex digits: the only ids that name a quarantine folder.
bool isRecoveryEntryID(const QString& id);

class StorageMigratorError : public Error {
public:
    enum class Case { recoveryEntryNotFound, missingSourceMetadata };

    explicit StorageMigratorError(Case c);
    Case errorCase() const { return case_; }
    bool operator==(const StorageMigratorError& other) const { return case_ == other.case_; }

private:
    Case case_;
};

} // namespace ostrel
