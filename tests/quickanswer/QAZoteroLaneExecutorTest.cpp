// The paper lane's Quick Answer turn against the stand-in plug-in server: a planned turn answered
// by the stand-in agent program with its crop in the history item, the single-material path, the
// fallbacks (nothing left behind, the conversation takes the next question), a cancel while the
// agent runs, a done without deltas, late and owned failures and what the log's code names.

#include "quickanswer/QAZoteroLaneExecutor.h"
#include "support/runtime/HeldDisk.h"
#include "support/runtime/HelperProgram.h"

#include "../support/foundation/LogCapture.h"
#include "../support/quickanswer/FakeZoteroPlugin.h"
#include "../support/runtime/TestEnvironment.h"
#include "../support/runtime/TestSupport.h"
#include "account/Namespace.h"
#include "account/StateFileWriter.h"
#include "history/HistoryStore.h"
#include "quickanswer/AgentBridge.h"
#include "quickanswer/ConversationStore.h"
#include "quickanswer/QAStreamViewModel.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "quickanswer/ZoteroLaneError.h"
#include "runtime/Clock.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace ostrel;
using Kind = QAZoteroLaneExecutionOutcome::Kind;

namespace {

constexpr qint64 kBegin = 1'760'000'000'000;
constexpr qint64 kEnd = kBegin + 4000;

ZoteroContextResponse snapshot() { return ZoteroContextResponse::fromJson(test::FakeZoteroPlugin::contextReply()); }

class PaperLaneExecutor : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("OSTREL_QA_CONVERSATION_ENGINE", "1");
        defaults = std::make_shared<UserDefaults>(test::testRoot() + "/defaults.json");
        store = std::make_shared<HistoryStore>(Namespace::user(QUuid::createUuid()), nullptr, &writer, nullptr,
                                               defaults.get());
        client = plugin.client();
        session = ConversationStore::shared().openSession();
        QuickAnswerAttentionController::shared().setQAConversationID(session->id);
        QuickAnswerAttentionController::shared().registerConversationViewModel(session->viewModel.get());

        // A capture drawn inside the turn window, found in a paragraph and cropped as drawn.
        QJsonObject turnContext = test::FakeZoteroPlugin::contextReply(kEnd);
        turnContext.insert(
            "events",
            QJsonArray{QJsonObject{
                {"seq", 1},
                {"tMs", kBegin + 1000},
                {"kind", "capture"},
                {"libraryID", 1},
                {"attachmentKey", "PDF1"},
                {"payload", QJsonObject{{"pageIndex", 3}, {"rects", QJsonArray{QJsonArray{10, 20, 110, 220}}}}},
            }});
        plugin.serve("/ostrel/context", turnContext);
        ZoteroResolveHit hit;
        hit.found = true;
        hit.type = ZoteroBlockType::paragraph;
        hit.pageRects = {{3, {12, 22, 108, 218}}};
        hit.textPreview = "  The method section.  ";
        hit.sectionPath = "Paper > Methods > Setup ";
        QJsonObject resolved = ZoteroResolveResponse{true, hit, std::nullopt, std::nullopt}.toJson();
        plugin.serve("/ostrel/resolve", resolved);
        plugin.serve("/ostrel/crop", test::FakeZoteroPlugin::cropReply(40, 30));
        plugin.serve("/ostrel/labels", test::FakeZoteroPlugin::errorReply("sdt_unavailable"));
    }
    void TearDown() override {
        ConversationStore::shared().closeSession(session->id, false);
        qunsetenv("OSTREL_QA_CONVERSATION_ENGINE");
        store.reset();
        test::drainMain();
    }

    QAZoteroLaneExecutionContext context(bool planned = true) const {
        QAZoteroLaneExecutionContext c;
        c.generation = QUuid::createUuid();
        c.snapshot = snapshot();
        if (planned) c.window = ZoteroLaneTurnWindow{kBegin, kEnd};
        c.wavData = "RIFF-question";
        c.historyStore = store;
        c.shouldPresent = true;
        c.sessionID = session->id;
        c.conversationGroupID = session->groupId;
        c.turnID = "turn-1";
        c.audioWAVForHistory = QByteArray("RIFF-question");
        c.duration = 2.5;
        return c;
    }

    // Runs the turn with the fake agent (unless `agent` is given) and a transcription that
    // succeeds unless `transcriptionFails`.
    QAZoteroLaneExecutionOutcome run(QAZoteroLaneExecutionContext c, CancellationToken token = {},
                                     std::function<AgentEventStream(AgentTurn)> agent = {}) {
        QAZoteroLaneExecutor executor{std::move(c), client.get(), {}};
        executor.defaultAgent = agent ? agent : [this](AgentTurn turn) {
            agentTurn = turn;
            return AgentEventStream(agentEvents, [this] { agentStopped = true; });
        };
        auto transcribe = [this](QByteArray) -> QCoro::Task<TranscriptionData> {
            if (transcriptionFails) throw Error("no speech");
            TranscriptionData t;
            t.text = "what does this show";
            co_return t;
        };
        return test::await(executor.run(
                               transcribe, [this] { return cancelled; }, [this] { ++widgetHides; }, token),
                           std::chrono::milliseconds(20000));
    }

    std::optional<HistoryItem> onlyItem() const {
        const QList<HistoryItem> items = store->items.get();
        if (items.size() != 1) return std::nullopt;
        return items.first();
    }
    QList<QString> logged(const QString& event) {
        QList<QString> actions;
        for (const QJsonObject& record : logs.records())
            if (record.value("event").toString() == event) actions << record.value("action").toString();
        return actions;
    }
    QJsonObject lastLog(const QString& action) {
        QJsonObject found;
        for (const QJsonObject& record : logs.records())
            if (record.value("action").toString() == action) found = record;
        return found;
    }

    test::LogCapture logs;
    test::FakeZoteroPlugin plugin;
    std::unique_ptr<ZoteroLaneClient> client;
    std::shared_ptr<UserDefaults> defaults;
    DiskStateFileWriter writer;
    std::shared_ptr<HistoryStore> store;
    std::shared_ptr<QAConversationSession> session;
    AsyncChannel<AgentEvent> agentEvents;
    std::optional<AgentTurn> agentTurn;
    bool agentStopped = false;
    bool transcriptionFails = false;
    bool cancelled = false;
    int widgetHides = 0;
};

TEST_F(PaperLaneExecutor, APlannedTurnAnsweredByTheAgentProgramIsShownAndRecordedWithItsCrop) {
    const QString standin = test::testRoot() + "/standin";
    QDir().mkpath(standin);
    qputenv("OSTREL_STANDIN_DIR", standin.toUtf8());
    {
        QFile script(standin + "/standin-script.json");
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("{}");
    }
    AgentBridge::Configuration configuration;
    configuration.processFactory = &AgentProcessControlling::makeDefault;
    configuration.executableResolver = [] {
        return AgentExecutable{test::helperProgram(OSTREL_STANDIN_CLAUDE_AGENT), {}};
    };
    configuration.supportDirectory = test::testRoot() + "/support";
    auto bridge = std::make_shared<AgentBridge>(std::move(configuration));

    const QAZoteroLaneExecutionOutcome outcome =
        run(context(), {}, [bridge](AgentTurn turn) { return bridge->stream(std::move(turn)); });
    qunsetenv("OSTREL_STANDIN_DIR");

    ASSERT_EQ(outcome.kind, Kind::completed);
    EXPECT_EQ(plugin.requestsTo("/ostrel/crop").size(), 1);
    const std::optional<HistoryItem> item = onlyItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->text, "what does this show");
    EXPECT_EQ(item->answer, "Paper answer");
    EXPECT_EQ(item->quickAnswerStatus, QuickAnswerHistoryStatus::completed);
    EXPECT_EQ(item->roiImagePath, "zotero_crop_01.png");
    EXPECT_EQ(item->audioFilePath, "audio.wav");
    EXPECT_EQ(item->windowTitle, "Attention in reading");
    EXPECT_TRUE(QFile::exists(store->itemFolder(item->id) + "/zotero_crop_01.png"));
    ASSERT_TRUE(item->quickAnswerContextEnvelope);
    const QuickAnswerContextEnvelope& envelope = *item->quickAnswerContextEnvelope;
    ASSERT_TRUE(envelope.zoteroReferents);
    ASSERT_EQ(envelope.zoteroReferents->size(), 1);
    const QuickAnswerZoteroProvenance& place = envelope.zoteroReferents->first();
    EXPECT_EQ(place.paperKey, "ITEM1");
    EXPECT_EQ(place.blockType, "paragraph");
    EXPECT_EQ(place.pageIndex, 3);
    EXPECT_EQ(place.bbox, (QList<double>{12, 22, 108, 218}));
    EXPECT_EQ(envelope.usedMaterialIds, QList<QString>{"zotero-turn-1-0"});
    ASSERT_TRUE(envelope.evidenceItems);
    EXPECT_EQ(envelope.evidenceItems->first().imageFilename, "zotero_crop_01.png");
    EXPECT_EQ(envelope.evidenceItems->first().kind, "manual_screenshot");

    // Shown in the conversation, chip used, and the engine's turn finished so the next can begin.
    const QList<QuickAnswerConversationTurn> turns = session->viewModel->turns.get();
    ASSERT_EQ(turns.size(), 1);
    ASSERT_EQ(turns.first().chips.size(), 1);
    EXPECT_EQ(turns.first().chips.first().label, "Setup");
    EXPECT_EQ(turns.first().chips.first().usage, ChipUsageState::used);
    EXPECT_FALSE(session->hasTurnInFlight());
    EXPECT_FALSE(turns.first().streamVM->isStreaming.get());
    EXPECT_FALSE(session->viewModel->isStreaming.get());
    EXPECT_TRUE(session->viewModel->reaskAction);
    EXPECT_EQ(widgetHides, 1);
    EXPECT_EQ(lastLog("completed").value("material_count").toInt(), 1);
}

TEST_F(PaperLaneExecutor, TheSingleMaterialPathAnswersFromTheSnapshotsFreshTarget) {
    agentEvents.send(AgentEvent::delta("It is "));
    agentEvents.send(AgentEvent::delta("a method."));
    agentEvents.send(AgentEvent::done(AgentResult{"It is a method.", std::nullopt, std::nullopt, std::nullopt}));
    agentEvents.finish();

    ASSERT_EQ(run(context(false)).kind, Kind::completed);
    EXPECT_TRUE(plugin.requestsTo("/ostrel/context").isEmpty());
    ASSERT_EQ(plugin.requestsTo("/ostrel/resolve").size(), 1);
    ASSERT_TRUE(agentTurn);
    EXPECT_EQ(agentTurn->question, "what does this show");
    ASSERT_EQ(agentTurn->materials.size(), 1);
    const std::optional<HistoryItem> item = onlyItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->answer, "It is a method.");
    const QList<QuickAnswerConversationTurn> turns = session->viewModel->turns.get();
    ASSERT_EQ(turns.size(), 1);
    EXPECT_EQ(turns.first().chips.first().kind, QuickAnswerAttentionMaterialKind::selectedText);
    EXPECT_EQ(turns.first().chips.first().textPreview, "The method section.");
}

TEST_F(PaperLaneExecutor, AFailureBeforeAnswerTextFallsBackLeavingNothingBehind) {
    struct Case {
        const char* name;
        std::function<void(AsyncChannel<AgentEvent>&)> agent;
        const char* stage;
    };
    const QList<Case> cases{
        {"empty delta, then the agent fails",
         [](AsyncChannel<AgentEvent>& a) {
             a.send(AgentEvent::delta(""));
             a.finish(std::make_exception_ptr(AgentBridgeError::of(AgentBridgeError::Kind::timedOut)));
         },
         "agent"},
        {"a done with no text at all",
         [](AsyncChannel<AgentEvent>& a) {
             a.send(AgentEvent::delta(""));
             a.send(AgentEvent::done(AgentResult{}));
             a.finish();
         },
         "agent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        agentEvents = AsyncChannel<AgentEvent>();
        c.agent(agentEvents);
        const QAZoteroLaneExecutionOutcome outcome = run(context());
        ASSERT_EQ(outcome.kind, Kind::fallback);
        EXPECT_EQ(outcome.transcription.text, "what does this show");
        EXPECT_EQ(outcome.stage, c.stage);
        EXPECT_TRUE(store->items.get().isEmpty());
        ASSERT_TRUE(store->flushIndex()); // the folder goes on the history's write queue
        EXPECT_FALSE(QDir(store->historyBaseDir()).exists() &&
                     !QDir(store->historyBaseDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
        EXPECT_TRUE(session->viewModel->turns.get().isEmpty());
        EXPECT_FALSE(session->viewModel->isStreaming.get());
        // The ordinary road's turn is not refused as one still in flight.
        EXPECT_NO_THROW(session->beginTurn("turn-1", QATurnHandle::Kind::live)->cancel(false));
    }
    EXPECT_EQ(logged("zotero_lane_route").count("fallback_before_first_delta"), 2);
}

TEST_F(PaperLaneExecutor, APluginTimeoutAfterTheTranscriptionFallsBackWithItsStage) {
    plugin.serve("/ostrel/context", test::FakeZoteroPlugin::errorReply("no_reader"));
    const QAZoteroLaneExecutionOutcome outcome = run(context());
    ASSERT_EQ(outcome.kind, Kind::fallback);
    EXPECT_EQ(outcome.stage, "context");
    EXPECT_FALSE(agentTurn);
}

TEST_F(PaperLaneExecutor, ACancelWhileTheAgentRunsEndsCancelledKeepingThePartialAnswer) {
    agentEvents.send(AgentEvent::delta("Half an answer"));
    CancellationToken token;
    QAZoteroLaneExecutor executor{context(), client.get(), {}};
    // The agent ends its stream without an error when stopped: still a cancel, not a missing end.
    executor.defaultAgent = [this](AgentTurn) {
        return AgentEventStream(agentEvents, [this] {
            agentStopped = true;
            agentEvents.finish();
        });
    };
    std::optional<QAZoteroLaneExecutionOutcome> outcome;
    auto transcribe = [](QByteArray) -> QCoro::Task<TranscriptionData> {
        TranscriptionData t;
        t.text = "q";
        co_return t;
    };
    [](QAZoteroLaneExecutor e, decltype(transcribe) tr, CancellationToken t,
       std::optional<QAZoteroLaneExecutionOutcome>& out) -> QCoro::Task<void> {
        auto running = e.run(
            tr, [] { return false; }, [] {}, t);
        out = co_await std::move(running);
    }(executor, transcribe, token, outcome);
    ASSERT_TRUE(test::waitUntil([&] { return onlyItem().has_value() && onlyItem()->text == "q"; }));
    ASSERT_TRUE(test::waitUntil([&] {
        const auto turns = session->viewModel->turns.get();
        return !turns.isEmpty() && turns.first().streamVM->answer.get() == "Half an answer";
    }));
    token.cancel();
    ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->kind, Kind::cancelled);
    EXPECT_TRUE(agentStopped);
    EXPECT_EQ(onlyItem()->quickAnswerStatus, QuickAnswerHistoryStatus::cancelled);
    EXPECT_EQ(onlyItem()->answer, "Half an answer");
    EXPECT_FALSE(session->hasTurnInFlight());
}

TEST_F(PaperLaneExecutor, ADoneWithTextAndNoDeltaIsPresentedAndRecorded) {
    agentEvents.send(AgentEvent::done(AgentResult{"Whole answer", std::nullopt, std::nullopt, std::nullopt}));
    agentEvents.finish();
    ASSERT_EQ(run(context()).kind, Kind::completed);
    const std::optional<HistoryItem> item = onlyItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->answer, "Whole answer");
    EXPECT_EQ(item->quickAnswerStatus, QuickAnswerHistoryStatus::completed);
}

TEST_F(PaperLaneExecutor, AFailureAfterAnswerTextIsTheLanesOwnAndLogsTheCaseNameOnly) {
    agentEvents.send(AgentEvent::delta("Partly"));
    AgentProcessDiagnostic diagnostic;
    diagnostic.tail = "agent says: secret output";
    agentEvents.finish(std::make_exception_ptr(AgentBridgeError::processFailed(1, diagnostic)));
    ASSERT_EQ(run(context()).kind, Kind::failedAfterFirstDelta);
    EXPECT_EQ(onlyItem()->quickAnswerStatus, QuickAnswerHistoryStatus::failed);
    const QJsonObject record = lastLog("failed_after_first_delta");
    EXPECT_EQ(record.value("code").toString(), "processFailed");
    EXPECT_EQ(record.value("stage").toString(), "agent");
    EXPECT_FALSE(session->hasTurnInFlight());
}

TEST_F(PaperLaneExecutor, AStreamWithoutTheAgentsEndIsJudgedByTheFailureRule) {
    agentEvents.send(AgentEvent::delta("Text"));
    agentEvents.finish();
    ASSERT_EQ(run(context()).kind, Kind::failedAfterFirstDelta);
    EXPECT_EQ(lastLog("failed_after_first_delta").value("code").toString(), "missingAgentTerminal");

    transcriptionFails = true;
    const QAZoteroLaneExecutionOutcome early = run(context());
    ASSERT_EQ(early.kind, Kind::failedBeforeTranscription);
    EXPECT_EQ(lastLog("failed_before_transcription").value("stage").toString(), "unknown");
}

TEST_F(PaperLaneExecutor, AnOwnedFailureIsShownOnTheTurnOrElseTakesTheErrorPath) {
    QAZoteroLaneAnswerer answerer;
    answerer.stream = [](AgentTurn) {
        return AgentEventStream::failing(std::make_exception_ptr(Error("route refused")));
    };
    answerer.resolvedAttribution = [] { return std::optional<QuickAnswerAnswerAttribution>(); };
    answerer.ownsFailure = [](std::exception_ptr) { return true; };
    answerer.cancel = [] {};

    QAZoteroLaneExecutionContext shown = context();
    shown.answerer = answerer;
    ASSERT_EQ(run(shown).kind, Kind::answererFailed);
    EXPECT_EQ(onlyItem()->quickAnswerStatus, QuickAnswerHistoryStatus::failed);

    QAZoteroLaneExecutionContext unrecorded = context();
    unrecorded.answerer = answerer;
    unrecorded.historyStore = nullptr;
    const QAZoteroLaneExecutionOutcome outcome = run(unrecorded);
    ASSERT_EQ(outcome.kind, Kind::failedBeforeTranscription);
    EXPECT_TRUE(outcome.error);
}

TEST_F(PaperLaneExecutor, ACompletionWhoseTurnLostItsSessionStillStopsStreaming) {
    QAZoteroLanePresentation presentation(store, true, session->id, session->groupId, "turn-1", "q",
                                          {ZoteroMaterialPackage{}}, std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt, {});
    ASSERT_TRUE(presentation.turnHandle);
    presentation.streamViewModel->appendChunk("Answer");
    // The engine's session closes before the end.
    ConversationStore::shared().closeSession(session->id, false);
    presentation.complete("");
    EXPECT_FALSE(presentation.streamViewModel->isStreaming.get());
    EXPECT_FALSE(session->viewModel->isStreaming.get());
    EXPECT_EQ(onlyItem()->answer, "Answer");
}

// A writer whose disk stays busy until released (for 20 s at most), or is full. A write on the
// GUI thread is let through and counted, so a test that finds one fails instead of hanging.
class HeldWriter final : public StateFileWriter {
public:
    void writeAtomically(const QString& path, const QByteArray& bytes) override {
        if (isMainThread()) {
            ++onGuiThread;
        } else {
            std::unique_lock lock(mutex);
            ++waiting;
            changed.notify_all();
            if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return !held; })) timedOut = true;
            --waiting;
        }
        if (full) throw FileWriteError::outOfSpace(path);
        disk.writeAtomically(path, bytes);
    }
    void hold(bool on) {
        std::lock_guard lock(mutex);
        held = on;
        changed.notify_all();
    }
    // Waits (without running the GUI loop) for a write held at the disk.
    bool waitForHeldWrite() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return waiting > 0; });
    }
    std::atomic<bool> full{false};
    std::atomic<int> onGuiThread{0};
    std::atomic<bool> timedOut{false}; // a hold ended by its time, not by release

private:
    DiskStateFileWriter disk;
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    int waiting = 0;
};

// Recording a turn and taking it back leave the index to the history's queue, so a busy disk
// does not hold the GUI thread: the folder goes only once an index without the item is written,
// and stays while the disk is full.
TEST(PaperLanePresentationRecords, ATurnAndItsRetractionWaitOnTheHistorysQueueNotTheDisk) {
    HeldWriter writer;
    auto defaults = std::make_shared<UserDefaults>(test::testRoot() + "/defaults.json");
    auto store =
        std::make_shared<HistoryStore>(Namespace::user(QUuid::createUuid()), nullptr, &writer, nullptr, defaults.get());
    const auto present = [&] {
        return std::make_unique<QAZoteroLanePresentation>(
            store, false, "s", "g", "t", "q", QList<ZoteroMaterialPackage>{}, std::nullopt, QByteArray("RIFF-question"),
            2.0, std::nullopt, std::function<void()>{}, QAZoteroLaneSurfaces{});
    };
    const auto indexed = [&] {
        QFile index(store->indexPath());
        return index.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(index.readAll()).array().size() : -1;
    };

    writer.hold(true);
    auto turn = present();
    const QString folder = store->itemFolder(turn->itemID);
    EXPECT_EQ(store->items.get().size(), 1);
    turn->retract();
    EXPECT_TRUE(store->items.get().isEmpty());
    // Both ended on the GUI thread with the index's write still held at the disk.
    ASSERT_TRUE(writer.waitForHeldWrite()) << "the index's write reaches the disk";
    EXPECT_EQ(writer.onGuiThread, 0) << "the GUI thread wrote the index";
    EXPECT_TRUE(QFile::exists(folder + "/audio.wav")); // no index without the item is written yet
    EXPECT_FALSE(writer.timedOut) << "the GUI thread waited for the disk";
    writer.hold(false);
    ASSERT_TRUE(store->flushIndex());
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(indexed(), 0);

    writer.full = true;
    auto failed = present();
    const QString kept = store->itemFolder(failed->itemID);
    failed->retract();
    EXPECT_FALSE(store->flushIndex());
    EXPECT_TRUE(QFile::exists(kept + "/audio.wav"));
    writer.full = false;
    store->requestSave();
    ASSERT_TRUE(store->flushIndex());
    EXPECT_FALSE(QFileInfo::exists(kept));
    EXPECT_EQ(indexed(), 0);
}

// The turn's recording is written off the GUI thread while the disk is held, and the index names
// it only once it is whole.
TEST(PaperLanePresentationRecords, TheRecordingIsWrittenOffTheGuiThreadBeforeTheIndexNamesIt) {
    DiskStateFileWriter writer;
    auto defaults = std::make_shared<UserDefaults>(test::testRoot() + "/defaults.json");
    auto store =
        std::make_shared<HistoryStore>(Namespace::user(QUuid::createUuid()), nullptr, &writer, nullptr, defaults.get());
    const QByteArray wav = "RIFF" + QByteArray(64 * 1024, 'w');
    std::unique_ptr<QAZoteroLanePresentation> turn;
    {
        test::HeldDisk disk(store->historyBaseDir());
        turn = std::make_unique<QAZoteroLanePresentation>(
            store, false, "s", "g", "t", "q", QList<ZoteroMaterialPackage>{}, std::nullopt, wav, 2.0, std::nullopt,
            std::function<void()>{}, QAZoteroLaneSurfaces{});
        ASSERT_EQ(store->items.get().size(), 1);
        EXPECT_EQ(store->items.get().first().audioFilePath, "audio.wav");
        ASSERT_TRUE(test::waitUntil([&] { return disk.holding() > 0; }, std::chrono::seconds(20)));
        EXPECT_EQ(disk.syncedOnGuiThread().join(u' ').toStdString(), "");
    }
    ASSERT_TRUE(store->flushIndex());
    QFile audio(store->itemFolder(turn->itemID) + "/audio.wav");
    ASSERT_TRUE(audio.open(QIODevice::ReadOnly));
    EXPECT_EQ(audio.readAll(), wav);
    QFile index(store->indexPath());
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(index.readAll()).array().at(0).toObject().value("audioFilePath"), "audio.wav");
}

TEST(PaperLanePresentationMaterials, ChipsFilesAndEvidenceFollowThePackagePositions) {
    DiskStateFileWriter writer;
    auto defaults = std::make_shared<UserDefaults>(test::testRoot() + "/defaults.json");
    auto store =
        std::make_shared<HistoryStore>(Namespace::user(QUuid::createUuid()), nullptr, &writer, nullptr, defaults.get());
    const QString png = test::FakeZoteroPlugin::cropReply(4, 4).value("pngBase64").toString();
    ZoteroMaterialPackage first;
    first.item.title = QString(100, 'T');
    first.item.key = "ITEM1";
    first.crop = ZoteroCropResponse{true, png, 4, 4, std::nullopt};
    first.hit.sectionPath = "Intro > ";
    first.target = ZoteroLaneTarget{ZoteroLaneTarget::Source::capture, 2, 1, 2, 3, 4, std::nullopt};
    ZoteroMaterialPackage second;
    second.item.title = "Paper";
    second.selectedText = "   ";
    second.hit.textPreview = QString(200, 'p');
    ZoteroMaterialPackage third = first;
    third.crop->pngBase64 = "not base64!";
    ZoteroMaterialPackage fourth = first;

    QAContext context;
    context.documentURL = "file:///paper.pdf";
    QAZoteroLanePresentation presentation(store, false, "s", "g", "t", "q", {first, second, third, fourth}, context,
                                          std::nullopt, std::nullopt, std::nullopt, {});
    EXPECT_EQ(presentation.cropFilenames,
              (QList<std::optional<QString>>{"zotero_crop_01.png", std::nullopt, std::nullopt, "zotero_crop_04.png"}));
    EXPECT_EQ(presentation.chips[0].label, QString(80, 'T'));
    EXPECT_EQ(presentation.chips[1].kind, QuickAnswerAttentionMaterialKind::selectedText);
    EXPECT_FALSE(presentation.chips[1].textPreview); // a blank selection does not fall back to the preview
    EXPECT_EQ(presentation.chips[2].imageBase64, "not base64!");
    EXPECT_FALSE(presentation.turnHandle);
    const HistoryItem item = store->items.get().first();
    EXPECT_EQ(item.roiImagePath, "zotero_crop_01.png");
    EXPECT_EQ(item.url, "file:///paper.pdf");
    EXPECT_EQ(item.selectedText, "   ");
    EXPECT_FALSE(item.audioFilePath);
    const QuickAnswerEvidenceItem evidence = presentation.evidenceItem(1);
    EXPECT_FALSE(evidence.imageFilename);
    EXPECT_EQ(evidence.provenance, "selected_text");
    EXPECT_EQ(zoteroHistoryProvenance(first).bbox, (QList<double>{1, 2, 3, 4}));
    EXPECT_FALSE(zoteroHistoryProvenance(second).bbox);
}

} // namespace
