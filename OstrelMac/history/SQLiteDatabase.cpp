#include "history/SQLiteDatabase.h"

#include "foundation/AppLogger.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/FileUtilities.h"
#include "runtime/NotificationCenter.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace ostrel {

namespace {

QString describeStoreError(SQLiteStoreError::Case c, const QString& message, QStringView database, QStringView record) {
    switch (c) {
    case SQLiteStoreError::Case::cannotOpenDatabase:
        return QStringLiteral("Cannot open ") + database.toString() + QStringLiteral(" database: ") + message;
    case SQLiteStoreError::Case::sqlite:
        return message;
    case SQLiteStoreError::Case::encodeFailed:
        return QStringLiteral("Failed to encode ") + record.toString();
    }
    return message;
}

} // namespace

SQLiteStoreError::SQLiteStoreError(Case c, QString message, QStringView database, QStringView record)
    : Error(describeStoreError(c, message, database, record)), case_(c), message_(std::move(message)) {}

const QString SQLiteDatabase::unknownErrorMessage = QStringLiteral("unknown sqlite error");

namespace {

// SQLite reports a write that found no space as an I/O error ("disk I/O error"); the user
// should read that the disk is full.
std::optional<QString> fullDiskMessage(sqlite3* db) {
    if (!db || (sqlite3_extended_errcode(db) & 0xff) != SQLITE_IOERR) return std::nullopt;
    const int os = sqlite3_system_errno(db);
    if (os != ENOSPC && os != EDQUOT) return std::nullopt;
    return QString::fromUtf8(sqlite3_errstr(SQLITE_FULL)) + QStringLiteral(" (no space left on the device)");
}

QString messageOf(sqlite3* db) {
    if (const std::optional<QString> full = fullDiskMessage(db)) return *full;
    if (db) {
        if (const char* text = sqlite3_errmsg(db); text && *text) return QString::fromUtf8(text);
    }
    return SQLiteDatabase::unknownErrorMessage;
}

} // namespace

SQLiteDatabase::SQLiteDatabase(const QString& path, SQLiteRaise raise, Options options) : raise_(raise) {
    // SQLite refuses a link anywhere in the path it is given, so it gets the folder resolved. The
    // folder is reached only as openDirectory() allows: through no link inside the program's own
    // folders, and elsewhere only through the user's own links to their own folders.
    if (const int folder = AppPaths::openDirectory(QFileInfo(path).absolutePath()); folder >= 0) {
        ::close(folder);
    } else if (errno == ELOOP) {
        raise_(SQLiteFailure::cannotOpenDatabase,
               QStringLiteral("a symbolic link is on the way to the database's folder"));
    }
    const QByteArray file = withResolvedFolder(path).toUtf8();
    // Made private before SQLite creates it with the umask's rights; its "-wal" and "-shm"
    // files take the same rights. A failure here shows in the open below.
    ensurePrivateFile(QString::fromUtf8(file));
    const int rc = sqlite3_open_v2(
        file.constData(), &db_,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = sqlite3_extended_errcode(db_) == SQLITE_CANTOPEN_SYMLINK
                                    ? QStringLiteral("a symbolic link is in the database file's place")
                                    : messageOf(db_);
        sqlite3_close(db_);
        db_ = nullptr;
        raise_(SQLiteFailure::cannotOpenDatabase, message);
    }
    // Set before anything else runs, so even the journal switch waits for another writer.
    sqlite3_busy_timeout(db_, busyTimeoutMilliseconds);
    sqlite3_extended_result_codes(db_, 1);
    try {
        // Only an empty file takes a page size, and only before write-ahead logging starts.
        if (options.pageSizeForNewFile > 0)
            execute(QStringLiteral("PRAGMA page_size=%1;").arg(options.pageSizeForNewFile));
        execute("PRAGMA journal_mode=WAL;");
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

SQLiteDatabase::SQLiteDatabase(SQLiteDatabase&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), raise_(other.raise_) {}

SQLiteDatabase::~SQLiteDatabase() {
    if (db_) sqlite3_close_v2(db_);
}

void SQLiteDatabase::fail(SQLiteFailure failure, const QString& message) const {
    raise_(failure, message);
    // The raise function must throw; stop here rather than carry on with a broken connection.
    std::terminate();
}

QString SQLiteDatabase::lastMessage() const { return messageOf(db_); }

qint64 SQLiteDatabase::changes() const { return sqlite3_changes64(db_); }

void SQLiteDatabase::execute(const char* sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    if (rc == SQLITE_OK) return;
    const std::optional<QString> full = fullDiskMessage(db_);
    QString message = full ? *full : error && *error ? QString::fromUtf8(error) : messageOf(db_);
    sqlite3_free(error);
    fail(SQLiteFailure::statement, message);
}

void SQLiteDatabase::execute(const QString& sql) { execute(sql.toUtf8().constData()); }

SQLiteStatement SQLiteDatabase::prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
        const QString message = messageOf(db_);
        sqlite3_finalize(statement);
        fail(SQLiteFailure::statement, message);
    }
    return SQLiteStatement(this, statement);
}

SQLiteStatement SQLiteDatabase::prepare(const QString& sql) { return prepare(sql.toUtf8().constData()); }

const QString SQLiteDatabase::damagedFileSetAsideNotification = QStringLiteral("com.ostrel.localDatabaseSetAside");

bool SQLiteDatabase::isDamagedFileMessage(const QString& message) {
    return message.contains(QLatin1String(sqlite3_errstr(SQLITE_NOTADB))) ||
           message.contains(QLatin1String(sqlite3_errstr(SQLITE_CORRUPT))) ||
           message.contains(QLatin1String("malformed"));
}

namespace {

// Whether the file at `path` is still the damaged one: another connection may have replaced it
// since this one failed, and a fresh file must never be moved aside.
bool stillDamaged(const QByteArray& path) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
    bool damaged = false;
    if (rc == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1);", -1, &statement, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            damaged = !text || qstrcmp(text, "ok") != 0;
        } else {
            damaged = (rc & 0xff) == SQLITE_NOTADB || (rc & 0xff) == SQLITE_CORRUPT;
        }
        sqlite3_finalize(statement);
    } else {
        damaged = (rc & 0xff) == SQLITE_NOTADB || (rc & 0xff) == SQLITE_CORRUPT;
    }
    sqlite3_close_v2(db);
    return damaged;
}

} // namespace

namespace {

std::mutex setAsideMutex;

constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};

bool itemExists(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Moves the file and its companions aside, logs it and announces it once per path. False when
// the file itself could not be moved.
bool moveAsideAndAnnounce(const QString& path, QStringView store, const QString& message) {
    const std::optional<QString> target = moveItemAside(path, Clock::shared().now());
    if (!target) return false;
    // The companions belong to the old file; left in place they would be read into the new one.
    for (const char* suffix : kCompanions) {
        const QString companion = path + QLatin1String(suffix);
        if (itemExists(companion))
            std::rename(QFile::encodeName(companion).constData(),
                        QFile::encodeName(*target + QLatin1String(suffix)).constData());
    }
    AppLogger::shared().log(AppLogger::Level::error, AppLogger::Event::localDatabaseSetAside,
                            {{QStringLiteral("store"), store.toString()},
                             {QStringLiteral("file"), QFileInfo(*target).fileName()},
                             {QStringLiteral("error"), message}});
    static QSet<QString> announced;
    if (!announced.contains(path)) {
        announced.insert(path);
        NotificationCenter::defaultCenter().post(
            SQLiteDatabase::damagedFileSetAsideNotification, nullptr,
            {{QStringLiteral("store"), store.toString()}, {QStringLiteral("path"), *target}});
    }
    return true;
}

} // namespace

bool SQLiteDatabase::setAsideDamaged(const QString& path, QStringView store, const QString& message) {
    const std::lock_guard lock(setAsideMutex);
    const QByteArray native = withResolvedFolder(path).toUtf8();
    if (!QFileInfo::exists(path)) return true; // already moved by another connection
    if (!stillDamaged(native)) return true;
    return moveAsideAndAnnounce(path, store, message);
}

void SQLiteDatabase::setAsideNonRegular(const QString& path, QStringView store) {
    const std::lock_guard lock(setAsideMutex);
    if (const QString kind = nonRegularItemKind(path); !kind.isEmpty()) {
        // A failed move leaves the item, and the open below reports what SQLite makes of it.
        moveAsideAndAnnounce(path, store, QStringLiteral("a %1 stood in place of the database file").arg(kind));
        return;
    }
    // A companion that is a link would take the log's or the index's writes elsewhere.
    for (const char* suffix : kCompanions) {
        const QString companion = path + QLatin1String(suffix);
        const QString kind = nonRegularItemKind(companion);
        if (kind.isEmpty()) continue;
        if (const std::optional<QString> target = moveItemAside(companion, Clock::shared().now()))
            AppLogger::shared().log(
                AppLogger::Level::error, AppLogger::Event::localDatabaseSetAside,
                {{QStringLiteral("store"), store.toString()},
                 {QStringLiteral("file"), QFileInfo(*target).fileName()},
                 {QStringLiteral("error"), QStringLiteral("a %1 stood in place of the database's %2 file")
                                               .arg(kind, QLatin1String(suffix + 1))}});
    }
}

void SQLiteDatabase::rollbackQuietly() noexcept { sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr); }

void SQLiteDatabase::discardFailedCommitQuietly() noexcept {
    if (!db_) return;
    if (!sqlite3_get_autocommit(db_)) rollbackQuietly();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA user_version;", -1, &statement, nullptr) != SQLITE_OK) return;
    const bool read = sqlite3_step(statement) == SQLITE_ROW;
    const int version = read ? sqlite3_column_int(statement, 0) : 0;
    sqlite3_finalize(statement);
    if (!read) return;
    // The same value: SQLite writes page 1 all the same, and nothing changes.
    char sql[48];
    std::snprintf(sql, sizeof sql, "PRAGMA user_version=%d;", version);
    sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
}

// ---- SQLiteStatement -------------------------------------------------------------------------

SQLiteStatement::SQLiteStatement(SQLiteStatement&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)) {}

SQLiteStatement& SQLiteStatement::operator=(SQLiteStatement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(statement_);
        db_ = other.db_;
        statement_ = std::exchange(other.statement_, nullptr);
    }
    return *this;
}

SQLiteStatement::~SQLiteStatement() { sqlite3_finalize(statement_); }

namespace {

void check(const SQLiteDatabase* db, int rc) {
    if (rc != SQLITE_OK) db->fail(SQLiteFailure::statement, db->lastMessage());
}

} // namespace

SQLiteStatement& SQLiteStatement::bind(int index, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    check(db_, sqlite3_bind_text64(statement_, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                                   SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

SQLiteStatement& SQLiteStatement::bind(int index, const std::optional<QString>& text) {
    return text ? bind(index, *text) : bindNull(index);
}

SQLiteStatement& SQLiteStatement::bind(int index, qint64 value) {
    check(db_, sqlite3_bind_int64(statement_, index, value));
    return *this;
}

SQLiteStatement& SQLiteStatement::bind(int index, std::optional<qint64> value) {
    return value ? bind(index, *value) : bindNull(index);
}

SQLiteStatement& SQLiteStatement::bindBlob(int index, const void* data, std::size_t size) {
    // A zero-length blob is still a blob, not NULL.
    static const char empty = 0;
    check(db_, sqlite3_bind_blob64(statement_, index, size ? data : &empty, size, SQLITE_TRANSIENT));
    return *this;
}

SQLiteStatement& SQLiteStatement::bindDouble(int index, double value) {
    check(db_, sqlite3_bind_double(statement_, index, value));
    return *this;
}

SQLiteStatement& SQLiteStatement::bindNull(int index) {
    check(db_, sqlite3_bind_null(statement_, index));
    return *this;
}

bool SQLiteStatement::step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    db_->fail(SQLiteFailure::statement, db_->lastMessage());
}

void SQLiteStatement::run() {
    if (step()) db_->fail(SQLiteFailure::statement, QStringLiteral("statement returned a row where none was expected"));
}

bool SQLiteStatement::stepQuietly() { return sqlite3_step(statement_) == SQLITE_ROW; }

void SQLiteStatement::reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

bool SQLiteStatement::isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

QString SQLiteStatement::columnText(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    if (!text) return {};
    return QString::fromUtf8(text, sqlite3_column_bytes(statement_, column));
}

std::optional<QString> SQLiteStatement::columnOptionalText(int column) const {
    if (isNull(column)) return std::nullopt;
    return columnText(column);
}

qint64 SQLiteStatement::columnInt64(int column) const { return sqlite3_column_int64(statement_, column); }

double SQLiteStatement::columnDouble(int column) const { return sqlite3_column_double(statement_, column); }

int SQLiteStatement::columnInt(int column) const { return sqlite3_column_int(statement_, column); }

std::span<const std::byte> SQLiteStatement::columnBlob(int column) const {
    const void* data = sqlite3_column_blob(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    if (!data || size <= 0) return {};
    return {static_cast<const std::byte*>(data), static_cast<std::size_t>(size)};
}

} // namespace ostrel
