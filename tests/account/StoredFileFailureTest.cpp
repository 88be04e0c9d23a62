// The account layer's stored files on a full disk and with a FIFO in their place.

#include "account/IdentityState.h"
#include "account/SecretStore.h"
#include "account/StateFile.h"
#include "account/StateFileWriter.h"
#include "runtime/Clock.h"
#include "runtime/UserDefaults.h"
#include "support/runtime/FullDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace ostrel;

namespace {

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList entries(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.removeAll(QStringLiteral(".filler"));
    return names;
}

} // namespace

// Each writer keeps a small file of a few bytes: far below any write buffer, which is where a
// writer that trusts a buffered flush loses the file while reporting success.
TEST(StoredFileFailureTest, EveryWriterKeepsItsSmallFileOnAFullDiskAndReportsTheFailure) {
    struct Case {
        const char* name;
        const char* file;
        std::function<bool(const QString& path)> write; // true when the write reported success
    };
    const Case cases[] = {
        {"secret store", "secrets.json",
         [](const QString& path) { return FileSecretStore(path).writeNow(QStringLiteral("token"), "new"); }},
        {"state file", "state.json",
         [](const QString& path) {
             return statefile::writeAtomically(path, QJsonObject{{"v", 2}});
         }},
        {"state file writer", "profile.json",
         [](const QString& path) {
             try {
                 DiskStateFileWriter().writeAtomically(path, "{\"v\":2}");
                 return true;
             } catch (const FileWriteError& e) {
                 EXPECT_TRUE(e.isOutOfSpace()) << e.what();
                 return false;
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FullDisk disk;
        if (!disk.unavailable().isEmpty()) GTEST_SKIP() << "no full disk: " << disk.unavailable().toStdString();
        const QString path = disk.path() + QLatin1Char('/') + QLatin1String(c.file);
        ASSERT_TRUE(c.write(path)); // the old file, written while there is room
        const QByteArray before = bytesOf(path);
        ASSERT_FALSE(before.isEmpty());
        disk.fill();
        const bool reported = c.write(path);
        disk.release();
        EXPECT_FALSE(reported);
        EXPECT_EQ(bytesOf(path), before);
        EXPECT_EQ(entries(disk.path()), QStringList{QLatin1String(c.file)});
    }
}

TEST(StoredFileFailureTest, IdentityStateOnAFullDiskKeepsTheKnownAccounts) {
    test::FullDisk disk;
    if (!disk.unavailable().isEmpty()) GTEST_SKIP() << "no full disk: " << disk.unavailable().toStdString();
    QTemporaryDir other;
    UserDefaults defaults(other.filePath(QStringLiteral("defaults.json")));
    ManualClock clock;
    IdentityStateStore store(disk.path(), defaults, &clock);
    const QUuid first = QUuid::createUuid();
    ASSERT_TRUE(store.rememberAccount(first));
    disk.fill();
    EXPECT_FALSE(store.rememberAccount(QUuid::createUuid()));
    disk.release();
    EXPECT_EQ(store.read().knownAccountIDs, QList<QString>{first.toString(QUuid::WithoutBraces).toUpper()});
}

TEST(StoredFileFailureTest, AnAccountEntryThatIsNotTextCostsOnlyItself) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    ManualClock clock;
    const QString root = dir.filePath(QStringLiteral("Ostrel"));
    QDir().mkpath(root + QStringLiteral("/_system"));
    const QString path = root + QStringLiteral("/_system/identity-state.json");
    const QString known = QStringLiteral("8F4D0C3A-1B2C-4D5E-8F90-A1B2C3D4E5F6");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(
            QStringLiteral(R"({"knownAccountIDs":["%1",{"odd":1},42],"isLegacyInstall":false})").arg(known).toUtf8());
    }
    IdentityStateStore store(root, defaults, &clock);
    EXPECT_EQ(store.read().knownAccountIDs, QList<QString>{known});
    EXPECT_TRUE(store.hasEverLoggedIn());

    const QUuid added = QUuid::createUuid();
    ASSERT_TRUE(store.rememberAccount(added));
    const QJsonArray ids =
        QJsonDocument::fromJson(bytesOf(path)).object().value(QStringLiteral("knownAccountIDs")).toArray();
    EXPECT_EQ(ids, (QJsonArray{known, added.toString(QUuid::WithoutBraces).toUpper(), QJsonObject{{"odd", 1}}, 42}));
    EXPECT_TRUE(QDir(root + QStringLiteral("/_system")).entryList({QStringLiteral("*.corrupt-*")}).isEmpty());
}

TEST(StoredFileFailureTest, AFifoInPlaceOfTheIdentityStateIsSetAsideNotWaitedOn) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    ManualClock clock;
    const QString root = dir.filePath(QStringLiteral("Ostrel"));
    QDir().mkpath(root + QStringLiteral("/_system"));
    const QString path = root + QStringLiteral("/_system/identity-state.json");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    IdentityStateStore store(root, defaults, &clock); // reads the state at once and queues its write
    store.flush();
    EXPECT_TRUE(QFileInfo(path).isFile());
    EXPECT_EQ(QDir(root + QStringLiteral("/_system"))
                  .entryList({QStringLiteral("*.corrupt-*")}, QDir::AllEntries | QDir::System)
                  .size(),
              1);

    const QString secrets = dir.filePath(QStringLiteral("secrets.json"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(secrets).constData(), 0600), 0);
    FileSecretStore secretStore(secrets);
    EXPECT_EQ(secretStore.readNow(QStringLiteral("k")), std::nullopt);
    EXPECT_TRUE(secretStore.writeNow(QStringLiteral("k"), "v"));
    EXPECT_TRUE(QFileInfo(secrets).isFile());
}
