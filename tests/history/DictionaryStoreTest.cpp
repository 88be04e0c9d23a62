#include "history/DictionaryStore.h"

#include "account/SandboxedFileAccess.h"
#include "history/MemoryTestSupport.h"
#include "history/RecentMemoryStore.h"
#include "history/SQLiteDatabase.h"
#include "runtime/FileUtilities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ostrel {
namespace {

using test::scalar;
using test::utcDate;

const QUuid kUser = QUuid::fromString(QStringLiteral("6A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9"));

DictionaryEntry entry(const char* id, const char* term, const char* updated, QList<QString> variants = {}) {
    return DictionaryEntry{QString::fromLatin1(id),         QString::fromUtf8(term), std::move(variants), true,
                           utcDate("2025-01-01T00:00:00Z"), utcDate(updated)};
}

class DictionaryStoreTest : public ::testing::Test {
protected:
    DictionaryStore store{Namespace::user(kUser)};
    QString path = store.dbURL();
    QString rowCount() const { return scalar(path, QStringLiteral("SELECT count(*) FROM dictionary_entries;")); }
};

TEST_F(DictionaryStoreTest, ReadsAndDeletesOfANewNamespaceCreateNoFile) {
    EXPECT_TRUE(store.fetchEntries().isEmpty());
    store.deleteEntry(QStringLiteral("X"));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_THROW(DictionaryStore{Namespace::signedOut()}, std::exception);
}

TEST_F(DictionaryStoreTest, FirstUpsertCreatesSchemaAndEntriesReadBackNewestFirst) {
    QDir(QFileInfo(path).absolutePath()).removeRecursively();
    const DictionaryEntry older = entry("A", "Kubernetes", "2025-02-01T10:00:00Z", {u"cube netties"_qs});
    DictionaryEntry newer = entry("B", "GitHub", "2025-03-01T08:15:30Z", {u"git hub"_qs, u"get hub"_qs});
    newer.enabled = false;
    store.upsert(older);
    store.upsert(newer);

    EXPECT_EQ(scalar(path, QStringLiteral("SELECT value FROM dictionary_store_meta WHERE key='schema_version';")),
              u"1"_qs);
    EXPECT_EQ(scalar(path, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name IN "
                                          "('idx_dict_term_nocase','idx_dict_enabled_updated');")),
              u"2"_qs);
    EXPECT_EQ(store.fetchEntries(), (QList<DictionaryEntry>{newer, older}));
    EXPECT_EQ(scalar(path, QStringLiteral("SELECT enabled FROM dictionary_entries WHERE id='B';")), u"0"_qs);
    const QString json = scalar(path, QStringLiteral("SELECT entry_json FROM dictionary_entries WHERE id='B';"));
    EXPECT_TRUE(json.contains(u"\"updatedAt\":\"2025-03-01T08:15:30Z\""_qs)) << json.toStdString();
}

TEST_F(DictionaryStoreTest, UpsertReplacesBySameIdAndRemovesAsciiCaseDuplicates) {
    store.upsert(entry("A", "github", "2025-01-02T00:00:00Z"));
    store.upsert(entry("A", "GitLab", "2025-01-03T00:00:00Z"));
    EXPECT_EQ(rowCount(), u"1"_qs);
    EXPECT_EQ(scalar(path, QStringLiteral("SELECT term FROM dictionary_entries WHERE id='A';")), u"GitLab"_qs);

    // Another id with the same term under ASCII folding: the saved entry wins.
    const DictionaryEntry replacing = entry("B", "GITLAB", "2025-01-04T00:00:00Z");
    store.upsert(replacing);
    EXPECT_EQ(store.fetchEntries(), QList<DictionaryEntry>{replacing});

    // NOCASE folds ASCII only: these two stay apart.
    store.upsert(entry("C", "ÉCOLE", "2025-01-05T00:00:00Z"));
    store.upsert(entry("D", "école", "2025-01-06T00:00:00Z"));
    EXPECT_EQ(rowCount(), u"3"_qs);

    store.deleteEntry(QStringLiteral("C"));
    store.deleteEntry(QStringLiteral("missing"));
    EXPECT_EQ(rowCount(), u"2"_qs);
}

TEST_F(DictionaryStoreTest, FailedUpsertRollsBackTheDuplicateRemoval) {
    store.upsert(entry("A", "Ostrel", "2025-01-02T00:00:00Z"));
    test::rawDatabase(path).execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON dictionary_entries BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    try {
        store.upsert(entry("B", "OSTREL", "2025-01-03T00:00:00Z"));
        FAIL() << "the upsert should fail";
    } catch (const DictionaryStoreError& e) {
        EXPECT_EQ(e.errorCase(), DictionaryStoreError::Case::sqlite);
        EXPECT_TRUE(e.description().contains(u"refused"_qs));
    }
    ASSERT_EQ(store.fetchEntries().size(), 1);
    EXPECT_EQ(store.fetchEntries()[0].id, u"A"_qs);
}

TEST_F(DictionaryStoreTest, RowsThatDoNotDecodeAreSkipped) {
    store.upsert(entry("A", "Alpha", "2025-01-02T00:00:00Z"));
    SQLiteDatabase raw = test::rawDatabase(path);
    const char* bad[] = {
        R"({"id":"B","term":"Beta","variants":[],"enabled":true,"updatedAt":"2025-01-03T00:00:00Z"})", // no createdAt
        R"({"id":"C","term":"Gamma","variants":"x","enabled":true,"createdAt":"2025-01-03T00:00:00Z","updatedAt":"2025-01-03T00:00:00Z"})",
        R"({"id":"D","term":"Delta","variants":[],"enabled":1,"createdAt":"2025-01-03T00:00:00Z","updatedAt":"2025-01-03T00:00:00Z"})",
        R"({"id":"E","term":"Eps","variants":[],"enabled":true,"createdAt":"yesterday","updatedAt":"2025-01-03T00:00:00Z"})",
        "not json",
    };
    int n = 0;
    for (const char* json : bad) {
        SQLiteStatement st = raw.prepare("INSERT INTO dictionary_entries VALUES (?, ?, ?, 1, 1.0);");
        st.bind(1, QString::number(n)).bind(2, QString::fromUtf8(json)).bind(3, QStringLiteral("t%1").arg(n));
        st.run();
        ++n;
    }
    const QList<DictionaryEntry> entries = store.fetchEntries();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].term, u"Alpha"_qs);
}

TEST_F(DictionaryStoreTest, UnreadableVersionIsRewrittenAndALaterOneKept) {
    store.upsert(entry("A", "Alpha", "2025-01-02T00:00:00Z"));
    struct Case {
        const char* stored;
        const char* after;
    };
    for (const Case c : {Case{"", "1"}, Case{"abc", "1"}, Case{"-3", "1"}, Case{"+2", "+2"}, Case{"2", "2"}}) {
        SQLiteStatement st =
            test::rawDatabase(path).prepare("UPDATE dictionary_store_meta SET value = ? WHERE key = 'schema_version';");
        st.bind(1, QString::fromLatin1(c.stored));
        st.run();
        EXPECT_EQ(store.fetchEntries().size(), 1) << c.stored;
        EXPECT_EQ(scalar(path, QStringLiteral("SELECT value FROM dictionary_store_meta;")),
                  QString::fromLatin1(c.after))
            << c.stored;
    }
}

// A garbled file used to fail every later read and write of the dictionary.
TEST_F(DictionaryStoreTest, AGarbledFileIsSetAsideAndAFreshOneStarted) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray garbage(4096, 'g');
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    }
    EXPECT_TRUE(store.fetchEntries().isEmpty());
    store.upsert(entry("A", "Alpha", "2025-01-02T00:00:00Z"));
    EXPECT_EQ(store.fetchEntries().size(), 1);
    const QDir folder = QFileInfo(path).absoluteDir();
    const QStringList aside = folder.entryList({QFileInfo(path).fileName() + QStringLiteral(".corrupt-*")});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(folder.filePath(aside.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), garbage);
    EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
}

// Anything but a regular file in the database's place: SQLite cannot use a folder or a FIFO, and
// would write through a link into the file it names. Each is set aside and a fresh file started.
TEST_F(DictionaryStoreTest, AFolderFIFOOrLinkInTheDatabasesPlaceIsSetAsideAndAFreshFileStarted) {
    const QDir folder = QFileInfo(path).absoluteDir();
    QDir().mkpath(folder.path());
    const QString outside = folder.filePath(QStringLiteral("../outside.sqlite"));
    const QByteArray outsideBytes("not for the store");
    const QByteArray native = QFile::encodeName(path);
    const struct {
        const char* name;
        std::function<bool()> make;
    } cases[] = {
        {"a folder", [&] { return QDir().mkpath(path + QStringLiteral("/inner")); }},
        {"a FIFO", [&] { return ::mkfifo(native.constData(), 0600) == 0; }},
        {"a link",
         [&] {
             QFile f(outside);
             return f.open(QIODevice::WriteOnly) && f.write(outsideBytes) > 0 && (f.close(), true) &&
                    QFile::link(outside, path);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& name : folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            removeItemQuietly(folder.filePath(name));
        ASSERT_TRUE(c.make());
        EXPECT_TRUE(store.fetchEntries().isEmpty());
        store.upsert(entry("A", "Alpha", "2025-01-02T00:00:00Z"));
        EXPECT_EQ(store.fetchEntries().size(), 1);
        EXPECT_TRUE(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
        const QStringList aside = folder.entryList({QFileInfo(path).fileName() + QStringLiteral(".corrupt-*")},
                                                   QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        EXPECT_EQ(aside.size(), 1) << aside.join(',').toStdString();
    }
    QFile f(outside);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), outsideBytes) << "nothing was written through the link";
}

} // namespace
} // namespace ostrel

namespace ostrel {
namespace {

TEST(SQLiteStoreErrorTest, DescriptionsNameTheStore) {
    using Case = SQLiteStoreError::Case;
    EXPECT_EQ(DictionaryStoreError(Case::cannotOpenDatabase, u"busy"_qs).description(),
              u"Cannot open dictionary database: busy"_qs);
    EXPECT_EQ(DictionaryStoreError(Case::sqlite, u"no such table"_qs).description(), u"no such table"_qs);
    EXPECT_EQ(DictionaryStoreError(Case::encodeFailed).description(), u"Failed to encode dictionary entry"_qs);
    EXPECT_EQ(RecentMemoryStoreError(Case::cannotOpenDatabase, u"x"_qs).description(),
              u"Cannot open recent memory database: x"_qs);
    EXPECT_EQ(RecentMemoryStoreError(Case::encodeFailed).description(), u"Failed to encode recent memory packet"_qs);
    EXPECT_THROW(DictionaryStoreError::raise(SQLiteFailure::statement, u"m"_qs), DictionaryStoreError);
}

// A link put in the database's place after the store set aside what stood there reaches the
// opener every store shares: it is refused, and neither the file it names nor a missing target
// is touched. A folder on the way that is a link is the user's own and opens as before.
TEST_F(DictionaryStoreTest, ALinkSwappedInAfterTheCheckIsRefusedAndNothingIsWrittenThroughIt) {
    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(folder);
    const QString outside = folder + QStringLiteral("/../outside.sqlite");
    const QString missing = folder + QStringLiteral("/../missing.sqlite");
    const QByteArray outsideBytes("not for the store");
    {
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(outsideBytes);
    }
    ::chmod(QFile::encodeName(outside).constData(), 0644);
    for (const QString& target : {outside, missing}) {
        SCOPED_TRACE(target.toStdString());
        QFile::remove(path);
        ASSERT_TRUE(QFile::link(target, path));
        try {
            SQLiteDatabase db(path, &DictionaryStoreError::raise);
            ADD_FAILURE() << "opened through the link";
        } catch (const DictionaryStoreError& error) {
            EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QStringLiteral("symbolic link"))) << error.what();
        }
    }
    QFile f(outside);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), outsideBytes);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(outside).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_FALSE(QFileInfo::exists(missing));

    // A link of the user's own on the way is followed only outside the program's own folders:
    // inside them nothing is made through it.
    QFile::remove(path);
    const QString linked = folder + QStringLiteral("-linked");
    ASSERT_TRUE(QFile::link(folder, linked));
    EXPECT_ANY_THROW(SQLiteDatabase(linked + QStringLiteral("/dictionary.sqlite"), &DictionaryStoreError::raise));
    EXPECT_FALSE(QFileInfo::exists(path));
    QTemporaryDir elsewhere;
    const QString outsideLink = elsewhere.filePath(QStringLiteral("linked"));
    ASSERT_TRUE(QFile::link(folder, outsideLink));
    SQLiteDatabase(outsideLink + QStringLiteral("/dictionary.sqlite"), &DictionaryStoreError::raise)
        .execute("CREATE TABLE t (x);");
    EXPECT_TRUE(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
}

} // namespace
} // namespace ostrel
