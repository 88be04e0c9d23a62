// A released Quick Answer on the standard road against the fake backend and a scripted agent
// bridge: the question is transcribed, submitted and answered, and each end (completed,
// cancelled, blocked, failed) closes the record, the stream's run and its approvals once.

#include "../history/IndexedFiles.h"
#include "TranscriptTurnTestSupport.h"

#include "backend/BackendManager.h"
#include "history/MemoryLink.h"
#include "providers/QuickAnswerProviderBridging.h"
#include "quickanswer/ConversationStore.h"
#include "quickanswer/QAStreamViewModel.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "quickanswer/QuickAnswerDestinationCoordinator.h"
#include "support/backend/FakeBackend.h"
#include "support/providers/FakeProviderBridge.h"
#include "support/runtime/FullDisk.h"
#include "support/runtime/HeldDisk.h"
#include "transport/BackendSessionProvider.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace ostrel {
namespace {

using test::drainMain;
using test::FakeBackend;
using test::FakeProviderBridge;
using Stage = QuickAnswerDeliveryRecord::Stage;

const QString kTranscribePath = QStringLiteral("/api/transcribe");
const QString kAnswerPath = QStringLiteral("/api/quickanswer/attention/stream");

double seconds(Clock::Duration d) { return std::chrono::duration<double>(d).count(); }

FakeBackend::Reply answer(const QStringList& tokens) {
    QByteArray body;
    for (const QString& token : tokens) body += "event: token\r\ndata: {\"text\":\"" + token.toUtf8() + "\"}\r\n\r\n";
    body += "event: done\r\ndata: {}\r\n\r\n";
    return FakeBackend::Reply::eventStream({{body, std::chrono::milliseconds(0)}});
}

class QuickAnswerSubmissionTest : public test::TranscriptTurnFixture {
protected:
    void SetUp() override {
        TranscriptTurnFixture::SetUp();
        ServiceRegistry::instance().install<BackendManager>(std::make_shared<BackendManager>(
            std::make_shared<FixedBackendSessionProvider>(backend.baseURL(), QStringLiteral("tok")), clock.get()));
        defaults->setBool(MemoryLink::enabledKey, false);
        backend.setHandler([this](const FakeBackend::Request& request) -> std::optional<FakeBackend::Reply> {
            if (request.path() == kTranscribePath)
                return FakeBackend::Reply::envelope(
                    200, QStringLiteral("ok"),
                    QJsonObject{{"text", "why?"},
                                {"words", QJsonArray{QJsonObject{{"word", "why?"}, {"start", 0.2}, {"end", 0.6}}}}});
            if (request.path() != kAnswerPath) return std::nullopt;
            answerArrivals << seconds(clock->uptime());
            answerBodies << request.body;
            if (answers.isEmpty()) return std::nullopt;
            return answers.takeFirst();
        });
        attention.setQAConversationID(QStringLiteral("conv-1"));
        attention.registerConversationViewModel(&conversation);
        attention.beginQuickAnswerCapture();
    }
    void TearDown() override {
        QuickAnswerProviderBridges::install(QuickAnswerProviderID::codex, nullptr);
        QuickAnswerDestinationCoordinator::shared().lastRouteBlock.reset();
        QuickAnswerDestinationCoordinator::shared().blockedConversationID.reset();
        TranscriptTurnFixture::TearDown();
    }

    // The release's hand-over of a recorded question.
    void release(const QByteArray& audio = "RIFF", const QList<QString>& regions = {},
                 const std::optional<QString>& window = std::nullopt) {
        manager->recordingMode.set(RecordingMode::qa);
        manager->isProcessing.set(true);
        manager->lastAudioWAV = audio;
        manager->recordingStartTime = clock->now();
        QAContext context;
        context.windowTitle = QStringLiteral("Paper.pdf");
        context.roiImages = regions;
        context.windowScreenshot = window;
        manager->submitQuickAnswerAudio(context, std::nullopt, ErrorSurface::qa);
    }
    bool turnFinished() const {
        return manager->qaTurn.quickAnswerTask && manager->qaTurn.quickAnswerTask->isFinished();
    }
    bool turnEnded() {
        return runUntil([&] { return turnFinished(); });
    }
    // The item as the index on disk has it.
    QJsonObject indexedItem() const {
        QFile index(store->indexPath());
        if (!index.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(index.readAll()).array().at(0).toObject();
    }
    std::optional<HistoryItem> onlyItem() const {
        const QList<HistoryItem> items = store->items.get();
        if (items.size() != 1) return std::nullopt;
        return items.first();
    }
    QAStreamViewModel* turnStream() const { return conversation.streamViewModel(attention.turnId); }
    void useAgent(std::shared_ptr<FakeProviderBridge> bridge) {
        conversation.modelSelection.set(QuickAnswerModelSelection{QuickAnswerProviderID::codex, QStringLiteral("m"),
                                                                  QStringLiteral("M"), std::nullopt});
        QuickAnswerProviderBridges::install(QuickAnswerProviderID::codex, std::move(bridge));
    }
    // The run of a stream that has ended: no progress running, no approval waiting.
    static void expectClosed(const QAStreamViewModel& stream) {
        EXPECT_FALSE(stream.isStreaming.get());
        EXPECT_FALSE(stream.pendingCodexApproval.get());
        if (const std::optional<QuickAnswerProgress>& run = stream.providerProgress.get()) {
            EXPECT_TRUE(run->outcome.has_value());
        }
    }

    FakeBackend backend;
    QList<FakeBackend::Reply> answers;
    QList<double> answerArrivals;
    QList<QByteArray> answerBodies;
    QuickAnswerConversationViewModel conversation{QStringLiteral("conv-1")};
};

TEST_F(QuickAnswerSubmissionTest, ABackendTurnIsTranscribedSubmittedAndStreamedToCompletion) {
    answers = {answer({"Because ", "it is."})};
    release();
    ASSERT_TRUE(turnEnded());

    // The manager was free again before the answer streamed.
    EXPECT_FALSE(manager->isProcessing.get());
    EXPECT_FALSE(manager->recordingMode.get());
    const QList<FakeBackend::Request> requests = backend.requests();
    ASSERT_GE(requests.size(), 2);
    EXPECT_EQ(requests[0].path(), kTranscribePath);
    const QJsonObject sent = requests[1].json();
    EXPECT_EQ(requests[1].path(), kAnswerPath);
    EXPECT_EQ(sent.value("schema_version").toString(), "quickanswer.turn.v2");
    EXPECT_EQ(sent.value("session_id").toString(), "conv-1");
    EXPECT_EQ(sent.value("turn_id").toString(), attention.turnId);
    EXPECT_EQ(sent.value("transcript").toString(), "why?");
    // The controller's export: the question's word times, and its record of the bundle.
    EXPECT_EQ(sent.value("words").toArray(), QJsonArray{QJsonObject({{"word", "why?"}, {"start", 0.2}, {"end", 0.6}})});
    const QList<QJsonObject> records = logs->records();
    EXPECT_EQ(std::count_if(records.cbegin(), records.cend(),
                            [](const QJsonObject& r) { return r.value("action").toString() == "bundle_ready"; }),
              1);

    const std::optional<HistoryItem> item = onlyItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->type, HistoryItem::ItemType::qa);
    EXPECT_EQ(item->text, "why?");
    EXPECT_EQ(item->answer, "Because it is.");
    EXPECT_EQ(item->windowTitle, "Paper.pdf");
    ASSERT_TRUE(item->quickAnswerDelivery);
    EXPECT_EQ(item->quickAnswerDelivery->stage, Stage::completed);
    ASSERT_TRUE(item->quickAnswerContextEnvelope);
    EXPECT_EQ(item->quickAnswerContextEnvelope->turnId, attention.turnId);

    ASSERT_TRUE(turnStream());
    EXPECT_EQ(turnStream()->answer.get(), "Because it is.");
    expectClosed(*turnStream());
    EXPECT_FALSE(conversation.isStreaming.get());
    EXPECT_TRUE(conversation.reaskAction);
    EXPECT_EQ(attention.history, QList<QAAttentionHistoryMessage>({{"user", "why?"}, {"assistant", "Because it is."}}));
    EXPECT_FALSE(widgets.errorHint());
}

TEST_F(QuickAnswerSubmissionTest, ARateLimitedAnswerIsAskedAgainAfterFiveThenFifteenSeconds) {
    struct Case {
        const char* name;
        QList<FakeBackend::Reply> replies;
        QList<double> waits; // between the answer requests
        Stage end;           // a refusal after the submission leaves it open whether the question arrived
    };
    const QList<Case> cases{
        {"answered on the second call", {FakeBackend::Reply::rateLimited(), answer({"A."})}, {5}, Stage::completed},
        {"three rate limits",
         {FakeBackend::Reply::rateLimited(), FakeBackend::Reply::rateLimited(), FakeBackend::Reply::rateLimited()},
         {5, 15},
         Stage::unconfirmed},
        {"a server failure is not retried",
         {FakeBackend::Reply::envelope(500, "boom", QJsonValue::Undefined, 500)},
         {},
         Stage::unconfirmed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store->items.set({});
        widgets.hideErrorHint();
        answers = c.replies;
        answerArrivals.clear();
        answerBodies.clear();
        release();
        ASSERT_TRUE(turnEnded());
        ASSERT_EQ(answerArrivals.size(), c.waits.size() + 1);
        // Every attempt sends the whole bundle, encoded once.
        EXPECT_EQ(QJsonDocument::fromJson(answerBodies.first()).object().value("transcript"), "why?");
        for (const QByteArray& body : answerBodies) EXPECT_EQ(body, answerBodies.first());
        for (qsizetype i = 0; i < c.waits.size(); ++i) {
            EXPECT_GE(answerArrivals[i + 1] - answerArrivals[i], c.waits[i] - 0.01);
            EXPECT_LT(answerArrivals[i + 1] - answerArrivals[i], c.waits[i] + 1.0);
        }
        ASSERT_TRUE(onlyItem());
        EXPECT_EQ(onlyItem()->quickAnswerDelivery->stage, c.end);
        EXPECT_EQ(bool(widgets.errorHint()), c.end != Stage::completed);
        if (c.waits.size() == 2) {
            // A rate limit that stays is not one of the retried failures and has no default button.
            EXPECT_FALSE(widgets.errorHint()->primaryAction);
        }
        ASSERT_TRUE(turnStream());
        expectClosed(*turnStream());
    }
}

TEST_F(QuickAnswerSubmissionTest, AFailedTurnIsRetriedFromItsHintOnTheSameItem) {
    answers = {FakeBackend::Reply::envelope(503, "busy", QJsonValue::Undefined, 503)};
    release();
    ASSERT_TRUE(turnEnded());
    ASSERT_TRUE(onlyItem());
    const QUuid itemID = onlyItem()->id;
    ASSERT_TRUE(widgets.errorHint());
    EXPECT_EQ(widgets.errorHint()->surface, ErrorSurface::qaStream);
    ASSERT_TRUE(widgets.errorHint()->primaryAction);
    EXPECT_EQ(turnStream()->answer.get(),
              RecordingStateManager::quickAnswerFailureMessage(widgets.errorHint()->mappedError, nullptr));

    answers = {answer({"Fine."})};
    const std::function<void()> retry = widgets.errorHint()->primaryAction->handler;
    retry();
    ASSERT_TRUE(turnEnded());
    ASSERT_TRUE(onlyItem()) << "a retry adds no second item";
    EXPECT_EQ(onlyItem()->id, itemID);
    EXPECT_EQ(onlyItem()->answer, "Fine.");
    EXPECT_EQ(onlyItem()->quickAnswerDelivery->stage, Stage::completed);
    ASSERT_TRUE(onlyItem()->quickAnswerDeliveryAttempts);
    EXPECT_EQ(onlyItem()->quickAnswerDeliveryAttempts->first().delivery.stage, Stage::unconfirmed);
    // Only the question's one transcription: the retry submits the same question again.
    const QList<FakeBackend::Request> requests = backend.requests();
    EXPECT_EQ(std::count_if(requests.cbegin(), requests.cend(),
                            [](const FakeBackend::Request& r) { return r.path() == kTranscribePath; }),
              1);
}

TEST_F(QuickAnswerSubmissionTest, CancellingDuringTheStreamEndsTheRecordCancelledWithoutAHint) {
    answers = {FakeBackend::Reply::held()};
    release();
    ASSERT_TRUE(backend.waitForHeld());
    drainMain();
    manager->qaTurn.quickAnswerTask->cancel();
    ASSERT_TRUE(turnEnded());
    ASSERT_TRUE(onlyItem());
    EXPECT_EQ(onlyItem()->quickAnswerDelivery->stage, Stage::cancelled);
    EXPECT_FALSE(widgets.errorHint());
    ASSERT_TRUE(turnStream());
    expectClosed(*turnStream());
    EXPECT_TRUE(attention.history.isEmpty());
}

TEST_F(QuickAnswerSubmissionTest, TheConversationsStopReachesAStreamingBackendAnswer) {
    // A conversation of the store, whose turns have handles.
    const std::shared_ptr<QAConversationSession> session = ConversationStore::shared().openSession();
    attention.endQuickAnswerCapture();
    attention.setQAConversationID(session->id);
    attention.registerConversationViewModel(session->viewModel.get());
    attention.beginQuickAnswerCapture();
    answers = {FakeBackend::Reply::held()};
    release();
    ASSERT_TRUE(backend.waitForHeld());
    drainMain();
    ASSERT_TRUE(session->turns.value(attention.turnId));
    EXPECT_EQ(session->turns.value(attention.turnId)->phase, QATurnHandle::Phase::streaming);

    EXPECT_FALSE(manager->cancelLiveQuickAnswerTurn());
    ASSERT_TRUE(turnEnded());
    ASSERT_TRUE(onlyItem());
    EXPECT_EQ(onlyItem()->quickAnswerDelivery->stage, Stage::cancelled);
    EXPECT_FALSE(widgets.errorHint());
    EXPECT_TRUE(attention.history.isEmpty());
    EXPECT_TRUE(manager->cancelLiveQuickAnswerTurn()); // nothing in flight any more
    ConversationStore::shared().closeSession(session->id, false);
}

TEST_F(QuickAnswerSubmissionTest, ABlockedRouteShowsItsTextInTheTurnAndNoHint) {
    QuickAnswerDestinationCoordinator& destinations = QuickAnswerDestinationCoordinator::shared();
    const QuickAnswerRouteBlock block = QuickAnswerRouteBlock::conversationBusy(QuickAnswerProviderID::codex);
    // The block arrives while the question is transcribed: the route is checked at dispatch.
    backend.setHandler([&](const FakeBackend::Request& request) -> std::optional<FakeBackend::Reply> {
        if (request.path() != kTranscribePath) return std::nullopt;
        Executor::main()->post([&] {
            destinations.lastRouteBlock = block;
            destinations.blockedConversationID = QStringLiteral("conv-1");
        });
        return FakeBackend::Reply::transcription(QStringLiteral("why?"));
    });
    release();
    ASSERT_TRUE(turnEnded());
    ASSERT_TRUE(onlyItem());
    ASSERT_TRUE(onlyItem()->quickAnswerDelivery);
    EXPECT_EQ(onlyItem()->quickAnswerDelivery->stage, Stage::failed);
    ASSERT_TRUE(onlyItem()->quickAnswerDelivery->failure);
    EXPECT_EQ(onlyItem()->quickAnswerDelivery->failure->message, block.islandText());
    ASSERT_TRUE(turnStream());
    EXPECT_EQ(turnStream()->answer.get(), block.islandText());
    expectClosed(*turnStream());
    EXPECT_FALSE(widgets.errorHint());
    for (const FakeBackend::Request& request : backend.requests()) EXPECT_NE(request.path(), kAnswerPath);
}

TEST_F(QuickAnswerSubmissionTest, AnAgentTurnWaitsForItsApprovalAndEndsWithNothingPending) {
    auto bridge = std::make_shared<FakeProviderBridge>();
    QuickAnswerApprovalRequest approval;
    approval.id = QStringLiteral("ap-1");
    approval.command = QStringLiteral("ls");
    bridge->queueTurn({FakeProviderBridge::AwaitApproval{approval},
                       QuickAnswerTurnEvent::delta(QStringLiteral("Done.")),
                       QuickAnswerTurnEvent::completed(QStringLiteral("Done."))});
    useAgent(bridge);
    release();
    // An agent conversation's record exists before the question is transcribed.
    ASSERT_TRUE(runUntil([&] { return onlyItem().has_value(); }));
    ASSERT_TRUE(runUntil([&] { return turnStream() && turnStream()->pendingCodexApproval.get().has_value(); }));
    EXPECT_EQ(turnStream()->pendingCodexApproval.get()->id, "ap-1");
    bridge->resolveApproval(QStringLiteral("ap-1"), QuickAnswerApprovalDecision::allowOnce);
    ASSERT_TRUE(turnEnded());

    ASSERT_EQ(bridge->requests.size(), 1);
    EXPECT_EQ(bridge->requests[0].modelID, "m");
    EXPECT_TRUE(bridge->requests[0].question.contains(QStringLiteral("why?")));
    ASSERT_TRUE(onlyItem());
    EXPECT_EQ(onlyItem()->answer, "Done.");
    EXPECT_EQ(onlyItem()->quickAnswerDelivery->stage, Stage::completed);
    EXPECT_EQ(onlyItem()->quickAnswerDelivery->destination.providerID, QuickAnswerProviderID::codex);
    expectClosed(*turnStream());
    for (const FakeBackend::Request& request : backend.requests()) EXPECT_NE(request.path(), kAnswerPath);
}

TEST_F(QuickAnswerSubmissionTest, AnAgentWithoutItsBridgeFailsAsSwitchedOff) {
    useAgent(nullptr);
    release();
    ASSERT_TRUE(turnEnded());
    ASSERT_TRUE(onlyItem());
    EXPECT_EQ(onlyItem()->quickAnswerDelivery->stage, Stage::failed);
    ASSERT_TRUE(turnStream());
    EXPECT_FALSE(turnStream()->answer.get().isEmpty());
    expectClosed(*turnStream());
}

TEST_F(QuickAnswerSubmissionTest, ASignedOutTurnEndsWithoutAStoreAndFreesTheManager) {
    manager->testHistoryStoreOverride.reset();
    release();
    ASSERT_TRUE(turnEnded());
    EXPECT_FALSE(manager->isProcessing.get());
    EXPECT_FALSE(manager->recordingMode.get());
    EXPECT_FALSE(widgets.errorHint());
    for (const FakeBackend::Request& request : backend.requests()) EXPECT_NE(request.path(), kAnswerPath);
}

TEST_F(QuickAnswerSubmissionTest, ATurnCancelledWhileTranscribedIsNeverAnswered) {
    backend.setHandler([&](const FakeBackend::Request& request) -> std::optional<FakeBackend::Reply> {
        if (request.path() != kTranscribePath) return std::nullopt;
        Executor::main()->post([&] { manager->processingCancelled = true; });
        return FakeBackend::Reply::transcription(QStringLiteral("why?"));
    });
    release();
    ASSERT_TRUE(turnEnded());
    EXPECT_FALSE(manager->processingCancelled);
    EXPECT_FALSE(attention.quickAnswerCaptureActive());
    EXPECT_TRUE(store->items.get().isEmpty());
    for (const FakeBackend::Request& request : backend.requests()) EXPECT_NE(request.path(), kAnswerPath);
}

TEST_F(QuickAnswerSubmissionTest, AFailedTranscriptionOffersTheWholeTurnAgain) {
    int transcriptions = 0;
    backend.setHandler([&](const FakeBackend::Request& request) -> std::optional<FakeBackend::Reply> {
        if (request.path() == kTranscribePath) {
            if (++transcriptions == 1) return FakeBackend::Reply::envelope(503, "down", QJsonValue::Undefined, 503);
            return FakeBackend::Reply::transcription(QStringLiteral("why?"));
        }
        if (request.path() == kAnswerPath) return answer({"A."});
        return std::nullopt;
    });
    release();
    ASSERT_TRUE(turnEnded());
    EXPECT_TRUE(store->items.get().isEmpty());
    ASSERT_TRUE(widgets.errorHint());
    EXPECT_EQ(widgets.errorHint()->surface, ErrorSurface::qa);
    ASSERT_TRUE(widgets.errorHint()->primaryAction);
    EXPECT_FALSE(manager->isProcessing.get());
    const std::function<void()> retry = widgets.errorHint()->primaryAction->handler;
    retry();
    ASSERT_TRUE(runUntil([&] { return onlyItem() && onlyItem()->answer == QStringLiteral("A."); }));
    EXPECT_EQ(transcriptions, 2);
}

// With every sync of the disk held, the question is answered and its turn ends while its files
// wait, nothing is synced on the GUI thread, and the index, read all along, names no file before
// it is whole. Once the disk goes on, the item names its recording and pictures.
TEST_F(QuickAnswerSubmissionTest, ATurnEndsWhileTheDiskIsHeldAndTheIndexNamesOnlyWrittenFiles) {
    answers = {answer({"Because ", "it is."})};
    test::HeldDisk disk(dir.path());
    test::IndexWatcher watcher(store->historyBaseDir());
    const QByteArray audio = test::wavBytes(32000);
    release(audio, {QString::fromLatin1(QByteArray("region").toBase64())},
            QString::fromLatin1(QByteArray("window").toBase64()));
    ASSERT_TRUE(runClockUntil([&] { return turnFinished(); }));
    ASSERT_TRUE(onlyItem());
    const QDir folder(store->itemFolder(onlyItem()->id));
    EXPECT_FALSE(QFile::exists(folder.filePath("audio.wav"))) << "the turn waited for its recording";
    EXPECT_EQ(disk.syncedOnGuiThread().join(u' ').toStdString(), "");
    EXPECT_EQ(onlyItem()->answer, "Because it is.");
    EXPECT_EQ(onlyItem()->quickAnswerDelivery->stage, Stage::completed);
    ASSERT_TRUE(turnStream());
    expectClosed(*turnStream());

    disk.release();
    ASSERT_TRUE(store->flushIndex());
    drainMain();
    EXPECT_EQ(watcher.stop().toStdString(), "");
    const QJsonObject indexed = indexedItem();
    EXPECT_EQ(indexed.value("answer").toString(), "Because it is.");
    EXPECT_EQ(indexed.value("audioFilePath").toString(), "audio.wav");
    EXPECT_EQ(indexed.value("roiImagePath").toString(), "roi.jpg");
    EXPECT_EQ(indexed.value("windowScreenshotPath").toString(), "window.jpg");
    QFile written(folder.filePath("audio.wav"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), audio);
}

// On a full disk the question is still answered; the recording and pictures that did not fit are
// logged and named neither by the item nor by the index.
TEST_F(QuickAnswerSubmissionTest, OnAFullDiskWhatDidNotFitIsLoggedAndNamedByNoIndex) {
    test::FullDisk disk;
    if (!disk.unavailable().isEmpty()) GTEST_SKIP() << disk.unavailable().toStdString();
    store = std::make_shared<HistoryStore>(Namespace::preLoginInstall(),
                                           std::make_shared<SandboxedFileAccess>(disk.path() + "/ns"), nullptr,
                                           clock.get(), defaults.get());
    manager->testHistoryStoreOverride = store;
    disk.fill(16 * 1024); // room for the index, not for the files
    answers = {answer({"A."})};
    const QString picture = QString::fromLatin1(QByteArray(40 * 1024, 'p').toBase64());
    release(test::wavBytes(64000), {picture}, picture);
    ASSERT_TRUE(turnEnded());
    ASSERT_TRUE(store->flushIndex());
    drainMain();

    ASSERT_TRUE(onlyItem());
    EXPECT_EQ(onlyItem()->answer, "A.");
    EXPECT_FALSE(onlyItem()->audioFilePath);
    EXPECT_FALSE(onlyItem()->roiImagePath);
    EXPECT_FALSE(onlyItem()->windowScreenshotPath);
    const QJsonObject indexed = indexedItem();
    EXPECT_EQ(indexed.value("answer").toString(), "A.");
    EXPECT_EQ(test::unwrittenIndexedFiles(store->historyBaseDir()).join(u' ').toStdString(), "");
    for (const char* field : {"audioFilePath", "roiImagePath", "windowScreenshotPath"})
        EXPECT_FALSE(indexed.contains(QLatin1String(field))) << field;
    // The window's picture the question was asked about did not fit either.
    ASSERT_TRUE(onlyItem()->quickAnswerContextEnvelope && onlyItem()->quickAnswerContextEnvelope->evidenceItems);
    const QList<QuickAnswerEvidenceItem> evidence = *onlyItem()->quickAnswerContextEnvelope->evidenceItems;
    EXPECT_TRUE(std::none_of(evidence.cbegin(), evidence.cend(),
                             [](const QuickAnswerEvidenceItem& e) { return e.imageFilename.has_value(); }));
    QSet<QString> logged;
    for (const QJsonObject& r : logs->records())
        if (r.value("event").toString() == "state_file_write_failed") logged << r.value("name").toString();
    for (const char* name : {"audio.wav", "roi.jpg", "window.jpg"})
        EXPECT_TRUE(logged.contains(QLatin1String(name))) << name;
    EXPECT_GT(logged.size(), 3) << "and the envelope's picture";
}

} // namespace
} // namespace ostrel
