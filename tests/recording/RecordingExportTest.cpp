// A stored recording exported through the save panel, and the names given to stored files.

#include "recording/RecordingTestSupport.h"

#include "history/HistoryStore.h"
#include "support/runtime/FullDisk.h"

#include <QDir>
#include <QFile>

namespace ostrel::test {
namespace {

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void put(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class RecordingExportTest : public RecordingFixture {
protected:
    void SetUp() override {
        RecordingFixture::SetUp();
        store = makeHistoryStore();
        item = HistoryItem::make(HistoryItem::ItemType::qa, QStringLiteral("q"), clock->now());
        item.audioFilePath = QStringLiteral("audio.wav");
        put(QDir(store->itemFolder(item.id)).filePath(QStringLiteral("audio.wav")), "RIFF-question");
        manager->testSaveLocationChooser = [this](const QString& suggested) -> std::optional<QString> {
            suggestions << suggested;
            return chosen;
        };
    }
    std::optional<QString> notice() const { return widgets.hintText(); }

    std::shared_ptr<HistoryStore> store;
    HistoryItem item;
    QStringList suggestions;
    std::optional<QString> chosen;
};

TEST_F(RecordingExportTest, TheStoredRecordingIsCopiedWhereTheUserChooses) {
    chosen = dir.filePath(QStringLiteral("out/mine.wav"));
    QDir().mkpath(dir.filePath(QStringLiteral("out")));
    ASSERT_TRUE(readDone(manager->exportRecording(item, store.get())));
    ASSERT_EQ(suggestions.size(), 1);
    EXPECT_EQ(suggestions[0], QStringLiteral("ostrel_recording_") +
                                  QLocale::c().toString(clock->now().toLocalTime(), QStringLiteral("MMMdd_HHmmss")) +
                                  QStringLiteral(".wav"));
    EXPECT_TRUE(suggestions[0].startsWith(QStringLiteral("ostrel_recording_Jan01_")));
    EXPECT_EQ(contents(*chosen), QByteArray("RIFF-question"));
    EXPECT_FALSE(notice());

    // A cancelled panel writes nothing and says nothing; no recording or no store shows no panel.
    chosen.reset();
    ASSERT_TRUE(readDone(manager->exportRecording(item, store.get())));
    EXPECT_FALSE(notice());
    HistoryItem silent = item;
    silent.audioFilePath.reset();
    ASSERT_TRUE(readDone(manager->exportRecording(silent, store.get())));
    ASSERT_TRUE(readDone(manager->exportRecording(item, nullptr)));
    EXPECT_EQ(suggestions.size(), 2);
}

TEST_F(RecordingExportTest, AStoredPathLeadingOutOfTheItemsFolderIsRefusedWithTheNotice) {
    put(QDir(store->historyBaseDir()).filePath(QStringLiteral("secret.wav")), "NOT-THIS-ITEM");
    chosen = dir.filePath(QStringLiteral("stolen.wav"));
    for (const char* crafted : {"../secret.wav", "sub/../../secret.wav", "..", ".", "/etc/hostname"}) {
        SCOPED_TRACE(crafted);
        HistoryItem bad = item;
        bad.audioFilePath = QString::fromLatin1(crafted);
        advance(3.1);
        ASSERT_TRUE(readDone(manager->exportRecording(bad, store.get())));
        EXPECT_EQ(notice(), QStringLiteral("The recording could not be exported."));
    }
    EXPECT_TRUE(suggestions.isEmpty());
    EXPECT_FALSE(QFile::exists(*chosen));

    // A recording that has gone is a failed read too.
    QFile::remove(QDir(store->itemFolder(item.id)).filePath(QStringLiteral("audio.wav")));
    advance(3.1);
    ASSERT_TRUE(readDone(manager->exportRecording(item, store.get())));
    EXPECT_TRUE(notice());
    EXPECT_TRUE(suggestions.isEmpty());
}

TEST_F(RecordingExportTest, AFailedWriteShowsTheNoticeAndKeepsTheFileThatWasThere) {
    FullDisk disk;
    if (!disk.unavailable().isEmpty()) GTEST_SKIP() << "no full disk: " << disk.unavailable().toStdString();
    chosen = disk.path() + QStringLiteral("/kept.wav");
    put(*chosen, "OLD");
    disk.fill();
    ASSERT_TRUE(readDone(manager->exportRecording(item, store.get())));
    disk.release();
    EXPECT_EQ(notice(), QStringLiteral("The recording could not be exported."));
    EXPECT_EQ(contents(*chosen), QByteArray("OLD"));
}

TEST(RecordingFileNameTest, TheExtensionIsLowerCasedAndCleanedElseTheFallbackIsUsed) {
    const struct {
        const char* url;
        const char* fallback;
        const char* expected;
    } cases[] = {
        {"file:///tmp/shot.JPG", "png", "a.jpg"}, {"file:///tmp/shot", "png", "a.png"},
        {"file:///tmp/shot.++", "PNG", "a.PNG"},  {"file:///tmp/shot.tar.G-Z", "png", "a.gz"},
        {"file:///tmp/.hidden", "JPG", "a.jpg"},  {"file:///tmp/v1.2/shot", "png", "a.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecordingStateManager::fileName(QStringLiteral("a"), QUrl(QString::fromLatin1(c.url)),
                                                  QString::fromLatin1(c.fallback)),
                  QString::fromLatin1(c.expected))
            << c.url;
}

} // namespace
} // namespace ostrel::test
