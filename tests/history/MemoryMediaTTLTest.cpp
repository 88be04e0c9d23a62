#include "history/MemoryMediaTTL.h"
#include "runtime/AppPaths.h"
#include "runtime/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

class MemoryMediaTTLTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        AppPaths::setTestRoot(dir.path());
        defaults = std::make_unique<UserDefaults>(dir.path() + "/defaults.json");
        ttl = std::make_unique<MemoryMediaTTL>(Namespace::preLoginInstall(), *defaults);
        item = ttl->historyRoot() + "/" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    }
    // A file whose content changed `days` days before `now`.
    QString file(const QString& path, double days) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("12345");
        f.close();
        EXPECT_TRUE(f.open(QIODevice::ReadWrite));
        EXPECT_TRUE(f.setFileTime(now.addSecs(-qint64(days * 86400)), QFileDevice::FileModificationTime));
        return path;
    }

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<MemoryMediaTTL> ttl;
    QString item;
    const QDateTime now = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
};

TEST_F(MemoryMediaTTLTest, SweepsOldImagesOfItemFoldersOnly) {
    EXPECT_EQ(ttl->sweepIfDue(now), (MemoryMediaTTL::SweepResult{})); // no history folder yet
    EXPECT_TRUE(defaults->object(MemoryMediaTTL::lastRunKey));

    const QStringList removed{file(item + "/old.jpg", 91), file(item + "/shot.PNG", 100)};
    const QStringList kept{file(item + "/new.png", 89),
                           file(item + "/audio.wav", 200),
                           file(item + "/materials.json", 200),
                           file(item + "/sub/deep.png", 200),
                           file(ttl->historyRoot() + "/backup/x.png", 200),
                           file(ttl->historyRoot() + "/index.json", 200)};
    const auto result = ttl->sweepIfDue(now, /*force*/ true);
    EXPECT_EQ(result, (MemoryMediaTTL::SweepResult{3, 2, 10, 0, std::nullopt}));
    for (const QString& path : removed) EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    for (const QString& path : kept) EXPECT_TRUE(QFile::exists(path)) << path.toStdString();

    // Ten minutes later the sweep is throttled.
    file(item + "/again.jpg", 120);
    EXPECT_EQ(ttl->sweepIfDue(now.addSecs(600)),
              (MemoryMediaTTL::SweepResult{0, 0, 0, 0, MemoryMediaTTL::Skip::throttled}));
    EXPECT_TRUE(QFile::exists(item + "/again.jpg"));
}

TEST_F(MemoryMediaTTLTest, RetentionOffDoesNothing) {
    defaults->setInteger(MemoryMediaTTL::retentionDaysKey, 0);
    const QString old = file(item + "/old.jpg", 400);
    EXPECT_EQ(ttl->sweepIfDue(now).skipped, MemoryMediaTTL::Skip::retentionOff);
    EXPECT_TRUE(QFile::exists(old));
    EXPECT_FALSE(defaults->object(MemoryMediaTTL::lastRunKey));
    EXPECT_THROW(MemoryMediaTTL(Namespace::signedOut(), *defaults), std::exception);
}

} // namespace
} // namespace ostrel::test
