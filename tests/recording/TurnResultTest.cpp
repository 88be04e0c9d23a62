#include "RecordingTestSupport.h"

#include "backend/BackendResult.h"
#include "foundation/Loc.h"
#include "support/runtime/HeldDisk.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace ostrel::test {
namespace {

// A Quick Answer or prompt turn being processed, with a history store of its own.
class TurnResultTest : public RecordingFixture {
protected:
    void SetUp() override {
        RecordingFixture::SetUp();
        RecordingStateManager::Dependencies deps = dependencies();
        deps.askQuickAnswer = [this](QByteArray wav, QAContext context,
                                     CancellationToken) -> QCoro::Task<BackendResult> {
            asked << std::pair(wav, context);
            co_return BackendResult::failure(
                MappedUserFacingError(UserFacingError(UserFacingError::Kind::requestTimeout)));
        };
        manager = std::make_unique<RecordingStateManager>(deps);
        store = makeHistoryStore();
        manager->testContextGenerationOverride = 1;
    }
    // The turn as its stop leaves it, and the attribution its submission takes.
    ResultAttribution processing(RecordingMode mode) {
        manager->recordingMode.set(mode);
        manager->isProcessing.set(true);
        manager->recordingStartTime = clock->now();
        manager->processingTurnID = QUuid::createUuid();
        manager->lastAudioWAV = QByteArray("RIFF-wav");
        return *manager->makeResultAttribution();
    }
    // Waits for the item's files to be written and the item stored.
    void settle() {
        waitUntil([&] {
            drainMain();
            return !store->items.get().isEmpty();
        });
        drainMain();
    }
    QString itemFolder(const HistoryItem& item) const {
        return QDir(store->historyBaseDir()).filePath(item.id.toString(QUuid::WithoutBraces).toUpper());
    }
    static BackendResult answered(const QString& question, const QString& answer) {
        BackendResult result;
        result.transcript = question;
        result.answer = answer;
        return result;
    }

    std::shared_ptr<HistoryStore> store;
    QList<std::pair<QByteArray, QAContext>> asked;
};

TEST_F(TurnResultTest, LateResultsFollowTheirTurn) {
    struct Case {
        const char* name;
        bool cancelled;
        bool newerTurn;
        bool otherNamespace;
        bool stored;
        bool shown;
    };
    for (const Case c :
         {Case{"current", false, false, false, true, true}, Case{"cancelled", true, false, false, false, false},
          Case{"a newer turn runs", false, true, false, false, false},
          Case{"account changed", false, false, true, true, false}}) {
        store->items.set({});
        widgets.closeAllResultWindows();
        const ResultAttribution attribution = processing(RecordingMode::qa);
        if (c.cancelled) manager->cancelProcessing();
        if (c.newerTurn) {
            manager->processingTurnID = QUuid::createUuid();
            manager->isProcessing.set(true);
        }
        manager->testContextGenerationOverride = c.otherNamespace ? 2 : 1;
        const bool processingBefore = manager->isProcessing.get();
        manager->presentTurnResult(RecordingMode::qa, answered(QStringLiteral("Why?"), QStringLiteral("Because.")),
                                   attribution);
        if (c.stored) settle();
        drainMain();
        EXPECT_EQ(store->items.get().size(), c.stored ? 1 : 0) << c.name;
        EXPECT_EQ(widgets.resultWindow(QStringLiteral("qa:Why?")) != nullptr, c.shown) << c.name;
        EXPECT_EQ(manager->isProcessing.get(), c.shown ? false : processingBefore) << c.name;
        manager->testContextGenerationOverride = 1;
    }
}

TEST_F(TurnResultTest, AQuickAnswerIsStoredWithItsFilesAndShown) {
    ResultAttribution attribution = processing(RecordingMode::qa);
    QAContext context;
    context.windowTitle = QStringLiteral("Invoice");
    context.selectedText = QStringLiteral("total");
    context.browserURL = QStringLiteral("https://example.com/a");
    context.documentURL = QStringLiteral("file:///tmp/doc.pdf");
    context.roiImages = {QString::fromLatin1(QByteArray("roi-bytes").toBase64())};
    context.windowScreenshot = QStringLiteral("not base64!");
    attribution.qaContext = context;
    BackendResult result;
    result.answer = QStringLiteral("42");
    advance(2.5);
    manager->presentTurnResult(RecordingMode::qa, result, attribution);
    settle();

    const HistoryItem item = store->items.get().first();
    EXPECT_EQ(item.type, HistoryItem::ItemType::qa);
    EXPECT_EQ(item.text, QStringLiteral("\uFF08Placeholder question\uFF09"));
    EXPECT_EQ(item.answer, QStringLiteral("42"));
    EXPECT_EQ(item.url, context.browserURL);
    EXPECT_EQ(item.windowTitle, context.windowTitle);
    EXPECT_EQ(item.selectedText, context.selectedText);
    ASSERT_TRUE(item.duration);
    EXPECT_DOUBLE_EQ(*item.duration, 2.5);
    EXPECT_EQ(item.roiImagePath, QStringLiteral("roi.jpg"));
    EXPECT_FALSE(item.windowScreenshotPath) << "bad Base64 writes no file";
    EXPECT_EQ(item.audioFilePath, QStringLiteral("audio.wav"));
    QFile roi(QDir(itemFolder(item)).filePath(QStringLiteral("roi.jpg")));
    ASSERT_TRUE(roi.open(QIODevice::ReadOnly));
    EXPECT_EQ(roi.readAll(), QByteArray("roi-bytes"));
    EXPECT_FALSE(QFile::exists(QDir(itemFolder(item)).filePath(QStringLiteral("window.jpg"))));
    EXPECT_TRUE(widgets.resultWindow(QStringLiteral("qa:\uFF08Placeholder question\uFF09")));
    EXPECT_FALSE(manager->lastAudioWAV);
    EXPECT_FALSE(manager->recordingMode.get());
}

TEST_F(TurnResultTest, APromptIsStoredWithItsRefineContext) {
    manager->lastT4Timeline = QList<QString>{QStringLiteral("opened mail")};
    manager->lastT4SessionId = QStringLiteral("T4-SESSION");
    const ResultAttribution attribution = processing(RecordingMode::prompt);
    BackendResult result;
    result.transcript = QStringLiteral("Write the reply");
    // The store's queue is busy with a file of another item until the prompt is listed.
    const QUuid other = QUuid::createUuid();
    std::optional<HeldDisk> busy(std::in_place, store->itemFolder(other));
    store->writeItemFiles(other, {{QStringLiteral("audio.wav"), QByteArray("RIFF"), std::nullopt}});
    manager->presentTurnResult(RecordingMode::prompt, result, attribution);
    settle();
    const HistoryItem item = store->items.get().first();
    EXPECT_EQ(item.type, HistoryItem::ItemType::prompt);
    EXPECT_EQ(item.audioFilePath, QStringLiteral("audio.wav"));
    EXPECT_FALSE(item.answer);
    // Written by a job of the store's queue after the item is listed: read after it.
    auto reading =
        store->readItemFile(item.id, QStringLiteral("refine_context.json"), HistoryStore::kMaxItemRecordBytes);
    busy.reset();
    const RegularFileReader::Result refine = await(std::move(reading));
    ASSERT_TRUE(refine.ok());
    const QJsonObject stored = QJsonDocument::fromJson(refine.bytes).object();
    EXPECT_EQ(stored.value(QStringLiteral("sessionId")).toString(), QStringLiteral("T4-SESSION"))
        << stored.keys().join(',').toStdString();
    EXPECT_FALSE(manager->lastT4SessionId);
    EXPECT_FALSE(manager->lastT4Timeline);
    EXPECT_TRUE(widgets.resultWindow(QStringLiteral("prompt:") + item.id.toString(QUuid::WithoutBraces).toUpper()));
}

TEST_F(TurnResultTest, AFailedQuickAnswerOffersToSendTheSameRecordingAgain) {
    ResultAttribution attribution = processing(RecordingMode::qa);
    QAContext context;
    context.windowTitle = QStringLiteral("Mail");
    attribution.qaContext = context;
    manager->lastQAContext = context;
    manager->presentTurnResult(
        RecordingMode::qa,
        BackendResult::failure(MappedUserFacingError(UserFacingError(UserFacingError::Kind::requestTimeout))),
        attribution);
    ASSERT_TRUE(widgets.errorHint());
    EXPECT_EQ(widgets.errorHint()->surface, ErrorSurface::qa);
    EXPECT_FALSE(manager->lastQAContext);
    EXPECT_TRUE(store->items.get().isEmpty());
    ASSERT_TRUE(widgets.errorHint()->primaryAction);
    EXPECT_EQ(widgets.errorHint()->primaryAction->kind, ErrorActionKind::retry());

    widgets.errorHint()->primaryAction->handler();
    drainMain();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].first, QByteArray("RIFF-wav"));
    EXPECT_EQ(asked[0].second.windowTitle, QStringLiteral("Mail"));
}

TEST_F(TurnResultTest, AFailedTurnsRetryIsRefusedOnceAnotherAccountIsSignedIn) {
    for (const RecordingMode mode : {RecordingMode::qa, RecordingMode::prompt}) {
        manager->testContextGenerationOverride = 1;
        const ResultAttribution attribution = processing(mode);
        manager->presentTurnResult(
            mode, BackendResult::failure(MappedUserFacingError(UserFacingError(UserFacingError::Kind::requestTimeout))),
            attribution);
        ASSERT_TRUE(widgets.errorHint() && widgets.errorHint()->primaryAction);
        manager->testContextGenerationOverride = 2;
        widgets.errorHint()->primaryAction->handler();
        drainMain();
        EXPECT_EQ(widgets.hintText(), Loc::shared().t(QStringLiteral("hint.retryOtherAccount")));
        EXPECT_FALSE(manager->isProcessing.get());
        EXPECT_FALSE(manager->lastT4CaptureBundle);
    }
    EXPECT_TRUE(asked.isEmpty());
}

TEST_F(TurnResultTest, TheHintsButtonFollowsTheError) {
    using Kind = UserFacingError::Kind;
    const struct {
        UserFacingError error;
        std::optional<ErrorActionKind> action;
    } cases[] = {
        {UserFacingError::unexpected(QStringLiteral("support-1")), ErrorActionKind::retry()},
        {UserFacingError(Kind::serverUnavailable), ErrorActionKind::retry()},
        {UserFacingError(Kind::micPermissionDenied),
         ErrorActionKind::openSystemSettings(SystemSettingsPane::microphone)},
        {UserFacingError(Kind::sessionExpired), UserFacingError(Kind::sessionExpired).primaryActionKind()},
        {UserFacingError(Kind::contentModerated), std::nullopt},
        {UserFacingError(Kind::backendNotConfigured), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecordingStateManager::failedTurnActionKind(MappedUserFacingError(c.error)), c.action)
            << c.error.code().toStdString();
}

TEST_F(TurnResultTest, TheFirstFinishedTurnIsMarkedOnce) {
    for (int turn = 0; turn < 2; ++turn)
        manager->presentTurnResult(
            RecordingMode::qa,
            BackendResult::failure(MappedUserFacingError(UserFacingError(UserFacingError::Kind::contentModerated))),
            processing(RecordingMode::qa));
    EXPECT_TRUE(defaults->boolForKey(QStringLiteral("has.completed.first.recording")));
}

} // namespace
} // namespace ostrel::test
