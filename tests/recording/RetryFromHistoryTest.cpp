#include "RecordingTestSupport.h"

#include <QDir>
#include <QFile>

namespace ostrel::test {
namespace {

using Activity = DictalineActivitySession;

// A history with one dictation item whose recording is in its folder.
class RetryFromHistoryTest : public RecordingFixture {
protected:
    void SetUp() override {
        RecordingFixture::SetUp();
        RecordingStateManager::Dependencies deps = dependencies();
        deps.transcriptRetryRequest = [this](QPointer<RecordingStateManager>, QString sessionID, QByteArray wav,
                                             HistoryItem item) -> QCoro::Task<void> {
            sent << Sent{sessionID, wav, item.id};
            co_return;
        };
        manager = std::make_unique<RecordingStateManager>(deps);
        store = makeHistoryStore();
        item = HistoryItem::make(HistoryItem::ItemType::transcript, QStringLiteral("hello"), clock->now());
        item.audioFilePath = QStringLiteral("audio.wav");
        writeFile(QStringLiteral("audio.wav"), wav);
        store->items.set({item});
    }
    QString folder() const {
        return QDir(store->historyBaseDir()).filePath(item.id.toString(QUuid::WithoutBraces).toUpper());
    }
    void writeFile(const QString& name, const QByteArray& bytes) const {
        QDir().mkpath(folder());
        QFile file(QDir(folder()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    void storeAudioName(const QString& name) {
        item.audioFilePath = name;
        store->items.set({item});
    }

    struct Sent {
        QString sessionID;
        QByteArray wav;
        QUuid itemID;
    };
    std::shared_ptr<HistoryStore> store;
    HistoryItem item;
    QByteArray wav = QByteArray("RIFF") + QByteArray(32040, '\0');
    QList<Sent> sent;
};

TEST_F(RetryFromHistoryTest, AStoredRecordingIsSentAgainAsARetrySession) {
    manager->retryTranscriptItem(item.id);
    ASSERT_TRUE(manager->activeTranscriptSessionID);
    EXPECT_TRUE(manager->activeTranscriptSessionIsRetry);
    EXPECT_TRUE(manager->isProcessing.get());
    EXPECT_EQ(manager->recordingMode.get(), RecordingMode::transcript);
    EXPECT_EQ(manager->recordingStartTime, item.timestamp);
    EXPECT_EQ(activity->snapshot.get().phase, Activity::Phase::processing);
    EXPECT_EQ(widgets.processingWindowOwnerSessionID(), manager->activeTranscriptSessionID);
    drainMain();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].sessionID, *manager->activeTranscriptSessionID);
    EXPECT_EQ(sent[0].wav, wav);
    EXPECT_EQ(sent[0].itemID, item.id);
}

TEST_F(RetryFromHistoryTest, NothingHappensWithoutAUsableRecording) {
    const HistoryItem stored = item;
    const struct {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"unknown item", [&] { item.id = QUuid::createUuid(); }},
        {"not a dictation",
         [&] {
             HistoryItem qa = item;
             qa.type = HistoryItem::ItemType::qa;
             store->items.set({qa});
         }},
        {"no audio", [&] { storeAudioName(QString()); }},
        {"file deleted", [&] { QFile::remove(QDir(folder()).filePath(QStringLiteral("audio.wav"))); }},
        {"name leaves the folder",
         [&] {
             writeFile(QStringLiteral("../outside.wav"), wav);
             storeAudioName(QStringLiteral("../outside.wav"));
         }},
        {"dot name", [&] { storeAudioName(QStringLiteral("..")); }},
    };
    for (const auto& c : cases) {
        item = stored;
        store->items.set({item});
        writeFile(QStringLiteral("audio.wav"), wav);
        c.arrange();
        manager->retryTranscriptItem(item.id);
        drainMain();
        EXPECT_FALSE(manager->isProcessing.get()) << c.name;
        EXPECT_FALSE(manager->activeTranscriptSessionID) << c.name;
        EXPECT_TRUE(sent.isEmpty()) << c.name;
        EXPECT_FALSE(widgets.processingWindowOwnerSessionID()) << c.name;
    }
}

TEST_F(RetryFromHistoryTest, ALiveTurnIsNeverReplacedByARetry) {
    manager->startRecording(RecordingMode::transcript);
    ASSERT_TRUE(manager->activeTranscriptSessionID);
    const QString session = *manager->activeTranscriptSessionID;
    manager->dictalineSessionCoordinator.commitMaterial(
        DLMaterial{QUuid::createUuid(), 0.5, std::nullopt, DLMaterialType::selectedText(QStringLiteral("note"))},
        session);
    manager->retryTranscriptItem(item.id);
    EXPECT_EQ(manager->activeTranscriptSessionID, std::optional(session));
    EXPECT_EQ(manager->dictalineSessionCoordinator.materials().size(), 1);

    manager->cancelRecording();
    manager->isProcessing.set(true);
    manager->retryTranscriptItem(item.id);
    drainMain();
    EXPECT_TRUE(sent.isEmpty());
}

} // namespace
} // namespace ostrel::test
