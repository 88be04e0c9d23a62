#pragma once
// The user dictionary of one namespace: <namespace folder>/dictionary/dictionary.sqlite, one row
// per entry (the whole entry as JSON, which is what reads trust, plus its term, enabled flag and
// update time in columns for ordering and the case-insensitive unique term). Each operation
// opens its own connection and closes it before returning, so any thread may call it. Reads and
// deletes of a namespace that never saved an entry find no file and create none.

#include "account/Namespace.h"
#include "history/SQLiteDatabase.h"
#include "runtime/AppPaths.h"
#include "runtime/Error.h"
#include "runtime/json/RecordCoding.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace ostrel {

struct DictionaryEntry {
    QString id; // upper-case UUID text made by the dictionary page
    QString term;
    QList<QString> variants;
    bool enabled = true;
    QDateTime createdAt;
    QDateTime updatedAt;

    // Dates in UTC with whole seconds ("2025-03-01T08:15:30Z"); all six keys required.
    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    static DictionaryEntry fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    friend bool operator==(const DictionaryEntry&, const DictionaryEntry&) = default;
};

// "Cannot open dictionary database: <message>", "<message>", "Failed to encode dictionary entry".
class DictionaryStoreError : public SQLiteStoreError {
public:
    explicit DictionaryStoreError(Case c, QString message = {})
        : SQLiteStoreError(c, std::move(message), u"dictionary", u"dictionary entry") {}
    [[noreturn]] static void raise(SQLiteFailure failure, const QString& message) {
        throw DictionaryStoreError(caseOf(failure), message);
    }
};

class DictionaryStore {
public:
    static constexpr int schemaVersion = 1;
    static constexpr const char* allEntriesSQL = "SELECT entry_json FROM dictionary_entries ORDER BY updated_at DESC;";

    // Creates the namespace's "dictionary" folder; throws the namespace layer's error unchanged
    // (a signed-out namespace has no folder). Opens no database.
    explicit DictionaryStore(const Namespace& ns, const AppPaths& paths = AppPaths::shared());
    // A store on a given file (tests).
    explicit DictionaryStore(QString dbPath) : dbPath_(std::move(dbPath)) {}

    const QString& dbURL() const { return dbPath_; }

    // Runs a fixed SELECT whose first column is entry_json; rows that do not decode are skipped.
    QList<DictionaryEntry> fetchEntries(const char* sql = allEntriesSQL) const;
    // Inserts or replaces the row of the entry's id and, in the same transaction, removes any
    // other row whose term is the same under SQLite's NOCASE (ASCII) folding.
    void upsert(const DictionaryEntry& entry) const;
    // Deleting an id that is not stored succeeds.
    void deleteEntry(const QString& id) const;

private:
    SQLiteDatabase open() const;

    QString dbPath_;
};

} // namespace ostrel
