#pragma once
// A temporary Application Support root with small legacy fixtures (index files, defaults values,
// media folders), a migrator on a manual clock, and a writer whose disk can be made full.

#include "AccountTestSupport.h"
#include "account/RecoveryEntry.h"
#include "account/SandboxedFileAccess.h"
#include "account/StateFile.h"
#include "account/StateFileWriter.h"
#include "account/StorageMigrator.h"
#include "runtime/Clock.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <memory>

namespace ostrel::test {

class SwitchableDiskWriter : public StateFileWriter {
public:
    void writeAtomically(const QString& path, const QByteArray& bytes) override {
        if (full) throw FileWriteError::outOfSpace(path);
        ++writes;
        disk.writeAtomically(path, bytes);
    }
    std::atomic<bool> full{false};
    std::atomic<int> writes{0};
    DiskStateFileWriter disk;
};

inline QString hashOf(const QString& key) {
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}
inline QString entryIDFor(const QString& key) { return QStringLiteral("legacy-") + hashOf(key); }

// A stored history record with a field this build does not model.
inline QJsonObject historyItem(const QString& id, double timestamp, const QString& text = QStringLiteral("hello")) {
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("timestamp"), timestamp},
        {QStringLiteral("type"), QStringLiteral("transcript")},
        {QStringLiteral("text"), text},
        {QStringLiteral("futureField"), QJsonObject{{QStringLiteral("nested"), QJsonArray{1, 2.5, true}}}}};
}

inline QByteArray compact(const QJsonArray& array) { return QJsonDocument(array).toJson(QJsonDocument::Compact); }

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

inline const QString kItemA = QStringLiteral("0A3F5C1E-1111-4A4A-9B9B-000000000001");
inline const QString kItemB = QStringLiteral("0A3F5C1E-2222-4A4A-9B9B-000000000002");
inline const QString kItemC = QStringLiteral("0A3F5C1E-3333-4A4A-9B9B-000000000003");
inline const QUuid kUser = QUuid::fromString(QStringLiteral("5E7C9A10-AAAA-4BBB-8CCC-DDDDEEEEFFFF"));

class MigratorTest : public AccountTest {
protected:
    void SetUp() override {
        AccountTest::SetUp();
        root = applicationSupportRoot();
        QDir().mkpath(root);
        defaults = std::make_unique<UserDefaults>(dir.path() + QStringLiteral("/test-defaults.json"));
        clock = std::make_shared<ManualClock>();
        writer = std::make_shared<SwitchableDiskWriter>();
        migrator = makeMigrator();
    }
    void TearDown() override {
        migrator.reset();
        AccountTest::TearDown();
    }

    std::unique_ptr<StorageMigrator> makeMigrator() {
        return std::make_unique<StorageMigrator>(root, *defaults, writer.get(), clock.get());
    }

    void scan() { await(migrator->migrateLegacyHistory()); }
    QList<RecoveryEntry> entries() { return await(migrator->loadRecoveryEntries()); }
    std::optional<RecoveryEntry> entry(const QString& id) {
        for (const RecoveryEntry& e : entries())
            if (e.id == id) return e;
        return std::nullopt;
    }

    QString legacyIndexPath(const QString& key) const {
        return root + QStringLiteral("/history/index-") + key + QStringLiteral(".json");
    }
    void writeLegacyIndex(const QString& key, const QJsonArray& items) {
        writeFile(legacyIndexPath(key), compact(items));
    }
    // A media folder with one file of `size` bytes (and a nested one).
    void writeLegacyMedia(const QString& uuid, int size = 5000) {
        writeFile(root + QStringLiteral("/history/") + uuid + QStringLiteral("/audio.m4a"), QByteArray(size, 'a'));
        writeFile(root + QStringLiteral("/history/") + uuid + QStringLiteral("/shots/1.png"), QByteArray(10, 'p'));
    }
    QString legacyMedia(const QString& uuid) const { return root + QStringLiteral("/history/") + uuid; }

    QString quarantine(const QString& id) const { return root + QStringLiteral("/quarantine/") + id; }
    QByteArray quarantinedCopy(const QString& id) const {
        return readFile(quarantine(id) + QStringLiteral("/history/index.json"));
    }
    QByteArray metaBytes(const QString& id) const { return readFile(quarantine(id) + QStringLiteral("/meta.json")); }
    void writeMeta(const RecoveryEntry& e) { writeFile(quarantine(e.id) + QStringLiteral("/meta.json"), e.encoded()); }

    QString namespaceHistory(const Namespace& ns) const {
        return root + QStringLiteral("/namespaces/") + *ns.directoryName() + QStringLiteral("/history");
    }

    QString root;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<SwitchableDiskWriter> writer;
    std::unique_ptr<StorageMigrator> migrator;
};

} // namespace ostrel::test
