#pragma once
// The one way the program talks to SQLite: a connection opened read-write, created when missing,
// in serialized (full-mutex) mode, with a 5000 ms busy wait and write-ahead logging; statements
// prepared once and bound by parameter (never SQL built from data); transactions that take the
// write lock at BEGIN and roll back on any failure.
//
// Each store names its own error type: the connection is handed a raise function that turns
// "could not open" and "statement failed" (with SQLite's message, or "unknown sqlite error")
// into that type.
//
//   SQLiteDatabase db(path, &RecentMemoryStoreError::raise);
//   SQLiteStatement st = db.prepare("SELECT packet_json FROM recent_memory WHERE memory_id = ?;");
//   st.bind(1, id);
//   while (st.step()) use(st.columnText(0));

#include "runtime/Error.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <cstddef>
#include <optional>
#include <span>
#include <type_traits>

struct sqlite3;
struct sqlite3_stmt;

namespace ostrel {

enum class SQLiteFailure { cannotOpenDatabase, statement };

// Throws the caller's error type; never returns.
using SQLiteRaise = void (*)(SQLiteFailure failure, const QString& message);

// The error of a store over one SQLite file: it cannot be opened, a statement failed (with
// SQLite's message), or a record could not be encoded. Each store derives its own type.
class SQLiteStoreError : public Error {
public:
    enum class Case { cannotOpenDatabase, sqlite, encodeFailed };

    Case errorCase() const { return case_; }
    const QString& message() const { return message_; }

protected:
    // Descriptions: "Cannot open <database> database: <message>", "<message>",
    // "Failed to encode <record>".
    SQLiteStoreError(Case c, QString message, QStringView database, QStringView record);
    static Case caseOf(SQLiteFailure failure) {
        return failure == SQLiteFailure::cannotOpenDatabase ? Case::cannotOpenDatabase : Case::sqlite;
    }

private:
    Case case_;
    QString message_;
};

class SQLiteStatement;

class SQLiteDatabase {
public:
    static constexpr int busyTimeoutMilliseconds = 5000;
    static const QString unknownErrorMessage; // "unknown sqlite error"

    struct Options {
        // Page size of a file this connection creates (existing files keep theirs); 0 for
        // SQLite's default.
        int pageSizeForNewFile = 0;
    };

    // Opens (creating the file, not its folder) and sets the busy wait and write-ahead logging.
    SQLiteDatabase(const QString& path, SQLiteRaise raise) : SQLiteDatabase(path, raise, Options()) {}
    SQLiteDatabase(const QString& path, SQLiteRaise raise, Options options);
    ~SQLiteDatabase();
    SQLiteDatabase(SQLiteDatabase&& other) noexcept;
    SQLiteDatabase& operator=(SQLiteDatabase&&) = delete;

    // Runs SQL text without parameters (schema, pragmas, fixed statements).
    void execute(const char* sql);
    void execute(const QString& sql);
    // Reads the file through a memory map: a fresh connection has a cold page cache, and a read
    // call per page copies whole large pages for every row looked up.
    void mapForReading() { execute("PRAGMA mmap_size=1073741824;"); }
    SQLiteStatement prepare(const char* sql);
    SQLiteStatement prepare(const QString& sql);

    // Rows changed by the last statement.
    qint64 changes() const;
    // SQLite's message for the last failure, or "unknown sqlite error".
    QString lastMessage() const;
    [[noreturn]] void fail(SQLiteFailure failure, const QString& message) const;

    // Runs fn between "BEGIN IMMEDIATE TRANSACTION;" and "COMMIT;"; on any exception rolls back
    // (ignoring the rollback's own failure) and rethrows the first error.
    template <class F>
    auto inTransaction(F&& fn) -> decltype(fn()) {
        execute("BEGIN IMMEDIATE TRANSACTION;");
        try {
            if constexpr (std::is_void_v<decltype(fn())>) {
                fn();
                execute("COMMIT;");
            } else {
                auto result = fn();
                execute("COMMIT;");
                return result;
            }
        } catch (...) {
            rollbackQuietly();
            throw;
        }
    }

    sqlite3* handle() const { return db_; }

    // After a write failed: makes sure it cannot come back. A commit whose log sync failed leaves
    // its frames, commit mark and all, in the write-ahead log; this connection never reads them,
    // but the next one to recover the log (after the last connection closed, or a crash) would
    // take them in. Writing page 1 as it is lands on the first of those frames, so recovery stops
    // before them. Ignores its own failure; a no-op wherever nothing was left.
    void discardFailedCommitQuietly() noexcept;

    // Posted once per file when a damaged database was set aside and a fresh one started;
    // user info "store" (the store's name: "memory", "dictionary", "vectors") and "path" (where
    // the old file went).
    static const QString damagedFileSetAsideNotification; // "com.ostrel.localDatabaseSetAside"

    // SQLite's words for a file that is no database, or a damaged one.
    static bool isDamagedFileMessage(const QString& message);

    // Runs `open` (which opens the file and prepares its schema). When that fails because the
    // file is no database or is damaged, the file and its "-wal", "-shm" and "-journal" files
    // are moved to "<path>.corrupt-<UTC time>…", which is logged and announced, and `open` runs
    // once more on a fresh file. Every other failure, or a file that cannot be moved, is
    // rethrown as it was. `store` names the store in the log and the announcement.
    //
    // Before that, anything but a regular file at the path (a folder, a FIFO, a symbolic link:
    // SQLite would fail on all three, never following the link) is set aside the same way,
    // so the store starts on a fresh file of its own.
    template <class Error, class F>
    static auto openReplacingDamaged(const QString& path, QStringView store, F&& open) -> decltype(open()) {
        setAsideNonRegular(path, store);
        try {
            return open();
        } catch (const Error& error) {
            if (!isDamagedFileMessage(error.message()) || !setAsideDamaged(path, store, error.message())) throw;
        }
        return open();
    }

private:
    // True when `open` should be tried again: the damaged file was moved aside now, or another
    // connection already replaced it.
    static bool setAsideDamaged(const QString& path, QStringView store, const QString& message);
    static void setAsideNonRegular(const QString& path, QStringView store);

    void rollbackQuietly() noexcept;

    sqlite3* db_ = nullptr;
    SQLiteRaise raise_;
};

class SQLiteStatement {
public:
    SQLiteStatement(SQLiteStatement&& other) noexcept;
    SQLiteStatement& operator=(SQLiteStatement&& other) noexcept;
    ~SQLiteStatement();

    // Parameters count from 1. Texts and blobs are copied by SQLite.
    SQLiteStatement& bind(int index, const QString& text);
    SQLiteStatement& bind(int index, const std::optional<QString>& text); // NULL when absent
    SQLiteStatement& bind(int index, qint64 value);
    SQLiteStatement& bind(int index, int value) { return bind(index, static_cast<qint64>(value)); }
    SQLiteStatement& bind(int index, std::optional<qint64> value);
    SQLiteStatement& bindBlob(int index, const void* data, std::size_t size);
    SQLiteStatement& bindDouble(int index, double value);
    SQLiteStatement& bindNull(int index);

    // True for a row, false when done; any other result throws with the connection's message.
    bool step();
    // Steps once and requires the statement to finish (a write).
    void run();
    // Steps; a row gives true, anything else (done or an error) false. For list readers that
    // end quietly at the first failed step.
    bool stepQuietly();
    // Ready to step again with new bindings.
    void reset();

    bool isNull(int column) const;
    QString columnText(int column) const;
    std::optional<QString> columnOptionalText(int column) const;
    qint64 columnInt64(int column) const;
    int columnInt(int column) const;
    double columnDouble(int column) const;
    // The blob's bytes as SQLite holds them, valid until the next step, reset or column call on
    // this column; empty for NULL.
    std::span<const std::byte> columnBlob(int column) const;

private:
    friend class SQLiteDatabase;
    SQLiteStatement(const SQLiteDatabase* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}

    const SQLiteDatabase* db_;
    sqlite3_stmt* statement_;
};

} // namespace ostrel
