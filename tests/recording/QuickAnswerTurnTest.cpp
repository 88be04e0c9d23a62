// The Quick Answer turn against the fake backend: the question's transcription with its retries,
// the turn's dictation materials, the one-request capture and its streamed, recorded answer, and
// the cancels.

#include "TranscriptTurnTestSupport.h"

#include "backend/BackendManager.h"
#include "foundation/URLError.h"
#include "history/MemoryLink.h"
#include "providers/QuickAnswerProviderBridging.h"
#include "quickanswer/ConversationStore.h"
#include "quickanswer/QAStreamViewModel.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "quickanswer/QuickAnswerDestinationCoordinator.h"
#include "runtime/Text.h"
#include "support/backend/FakeBackend.h"
#include "support/providers/FakeProviderBridge.h"
#include "transport/BackendSessionProvider.h"

#include <QJsonArray>
#include <algorithm>

namespace ostrel {
namespace {

using test::drainMain;
using test::FakeBackend;
using Stage = QuickAnswerDeliveryRecord::Stage;

const QString kTurnStreamPath = QStringLiteral("/api/quickanswer/attention/turn/stream");

double seconds(Clock::Duration d) { return std::chrono::duration<double>(d).count(); }

FakeBackend::Reply answerStream(const QString& transcript, const QString& refined, const QStringList& tokens,
                                const QByteArray& usedIDs = "[]") {
    QByteArray body = "event: transcript\r\ndata: {\"text\":\"" + transcript.toUtf8() + "\"}\r\n\r\n";
    body += "event: meta\r\ndata: {\"used_material_ids\":" + usedIDs + ",\"refined_question\":\"" + refined.toUtf8() +
            "\"}\r\n\r\n";
    for (const QString& token : tokens) body += "event: token\r\ndata: {\"text\":\"" + token.toUtf8() + "\"}\r\n\r\n";
    body += "event: done\r\ndata: {}\r\n\r\n";
    return FakeBackend::Reply::eventStream({{body, std::chrono::milliseconds(0)}});
}

class QuickAnswerTurnTest : public test::TranscriptTurnFixture {
protected:
    void SetUp() override {
        TranscriptTurnFixture::SetUp();
        ServiceRegistry::instance().install<BackendManager>(std::make_shared<BackendManager>(
            std::make_shared<FixedBackendSessionProvider>(backend.baseURL(), QStringLiteral("tok")), clock.get()));
        // The memory's organizing outlives a turn; only the recording test turns it on.
        defaults->setBool(MemoryLink::enabledKey, false);
        // The question's requests are scripted; the memory's own traffic gets no answer.
        backend.setHandler([this](const FakeBackend::Request& request) -> std::optional<FakeBackend::Reply> {
            if (request.path() != kTurnStreamPath && request.path() != QStringLiteral("/api/transcribe"))
                return std::nullopt;
            arrivals << seconds(clock->uptime());
            if (script.isEmpty()) return std::nullopt;
            return script.takeFirst();
        });
    }
    void TearDown() override {
        QuickAnswerProviderBridges::install(QuickAnswerProviderID::codex, nullptr);
        TranscriptTurnFixture::TearDown();
    }
    // A released turn of the open conversation "conv-1", handed to the capture as the release does.
    TaskHandle<void> captureTurn(std::optional<ResultAttribution> attribution) {
        manager->recordingMode.set(RecordingMode::qa);
        manager->isProcessing.set(true);
        manager->processingTurnID = QUuid::createUuid();
        manager->qaTurn.quickAnswerTask = spawn([m = manager.get(), attribution](CancellationToken token) {
            QAContext context;
            context.windowTitle = QStringLiteral("Paper.pdf");
            return m->captureQuickAnswerAttentionTurn(context, QStringLiteral("UklGRg=="), QByteArray("RIFF"),
                                                      attribution, token);
        });
        return *manager->qaTurn.quickAnswerTask;
    }
    std::optional<HistoryItem> onlyItem() const {
        const QList<HistoryItem> items = store->items.get();
        if (items.size() != 1) return std::nullopt;
        return items.first();
    }
    QuickAnswerConversationViewModel* openConversation() {
        attention.setQAConversationID(QStringLiteral("conv-1"));
        attention.registerConversationViewModel(&conversation);
        attention.beginQuickAnswerCapture();
        return &conversation;
    }

    FakeBackend backend;
    QList<FakeBackend::Reply> script;
    QList<double> arrivals;
    QuickAnswerConversationViewModel conversation{QStringLiteral("conv-1")};
};

// ---- Question transcription ----

struct TranscriptionCase {
    const char* name;
    QList<FakeBackend::Reply> replies;
    QList<double> arrivals; // seconds after the first request
    bool succeeds;
};

TEST_F(QuickAnswerTurnTest, TheQuestionIsTranscribedWithRetriesOnlyForRateLimits) {
    const QList<TranscriptionCase> cases{
        {"rate limited once",
         {FakeBackend::Reply::rateLimited(), FakeBackend::Reply::transcription("what now")},
         {0, 5},
         true},
        {"rate limited three times",
         {FakeBackend::Reply::rateLimited(), FakeBackend::Reply::rateLimited(), FakeBackend::Reply::rateLimited()},
         {0, 5, 20},
         false},
        {"server failure", {FakeBackend::Reply::envelope(500, "boom", QJsonValue::Undefined, 500)}, {0}, false},
        {"expired session", {FakeBackend::Reply::envelope(401, "expired", QJsonValue::Undefined, 401)}, {0}, false},
    };
    for (const TranscriptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        script = c.replies;
        arrivals.clear();
        std::optional<QString> text;
        bool failed = false;
        spawn([&]() -> QCoro::Task<void> {
            try {
                auto ask = RecordingStateManager::transcribeQuickAnswerQuestion(QByteArray(), std::nullopt,
                                                                                QStringLiteral("S1"), std::nullopt);
                text = (co_await std::move(ask)).text;
            } catch (...) {
                failed = true;
            }
        });
        ASSERT_TRUE(runUntil([&] { return text || failed; }));
        EXPECT_EQ(bool(text), c.succeeds);
        ASSERT_EQ(arrivals.size(), c.arrivals.size());
        // Never early; late only by the real time the exchanges took while the clock ran on.
        for (qsizetype i = 0; i < arrivals.size(); ++i) {
            EXPECT_GE(arrivals[i] - arrivals[0], c.arrivals[i] - 0.01) << "request " << i;
            EXPECT_LT(arrivals[i] - arrivals[0], c.arrivals[i] + 1.0) << "request " << i;
        }
    }
    const QJsonObject body = backend.requests().last().json(); // the last case's only request
    EXPECT_EQ(body.value("audio_data").toString(), QString());
    EXPECT_EQ(body.value("session_id").toString(), "S1");
    EXPECT_TRUE(body.value("polish").toBool());
    EXPECT_EQ(body.value("client_capabilities").toArray(), QJsonArray({"dictaline.materials_only.v1"}));
    EXPECT_TRUE(body.value("require_word_timestamps").toBool());
    EXPECT_TRUE(body.value("preserve_material_session").toBool());
    EXPECT_FALSE(body.contains("user_profile"));
}

TEST_F(QuickAnswerTurnTest, EachAttemptReadsThePolishSettingAgain) {
    script = {FakeBackend::Reply::rateLimited(), FakeBackend::Reply::transcription("q")};
    bool done = false;
    spawn([&]() -> QCoro::Task<void> {
        auto ask = RecordingStateManager::boundQuickAnswerTranscriber(std::nullopt, QStringLiteral("S"),
                                                                      std::nullopt)(QByteArray("RIFF"));
        co_await std::move(ask);
        done = true;
    });
    ASSERT_TRUE(backend.waitForRequests(1));
    defaults->setBool(QStringLiteral("settings.beta.qaQuestionPolish"), false);
    ASSERT_TRUE(runUntil([&] { return done; }));
    EXPECT_TRUE(backend.requests()[0].json().value("polish").toBool());
    EXPECT_FALSE(backend.requests()[1].json().value("polish").toBool());
}

// ---- The turn's dictation materials ----

TEST_F(QuickAnswerTurnTest, SelectedTextsOfTheTurnAndActiveEarlierOnes) {
    const auto text = [](const char* t) {
        return DLMaterial{QUuid::createUuid(), 0.5, std::nullopt, DLMaterialType::selectedText(QString::fromUtf8(t))};
    };
    const DLMaterial before = text("earlier");
    const DLMaterial blank = text(" \n ");
    const DLMaterial during = text("during");
    manager->materialSession.dictalineSessionCoordinator.beginSession(QStringLiteral("s"));
    for (const DLMaterial& m : {before, blank, during})
        manager->materialSession.dictalineSessionCoordinator.commitMaterial(m, QStringLiteral("s"));
    struct Case {
        const char* name;
        int startIndex;
        QList<QString> activeIDs;
        bool multiSelection;
        QStringList expected;
    };
    const QList<Case> cases{
        {"no active ids: only the turn's own", 2, {}, true, {"during"}},
        {"an earlier active one", 2, {uuidUpper(before.id)}, true, {"earlier", "during"}},
        {"blank texts never count", 0, {}, true, {"earlier", "during"}},
        {"a start index past the end", 9, {uuidUpper(before.id)}, true, {"earlier"}},
        {"multi-selection off", 0, {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager->qaTurn.qaTurnDictalineMaterialStartIndex = c.startIndex;
        defaults->setBool(QStringLiteral("settings.beta.qaMultiSelectionMaterials"), c.multiSelection);
        QStringList texts;
        for (const QuickAnswerSelectedTextEntry& e : manager->quickAnswerSelectedTextMaterials(c.activeIDs))
            texts << e.text;
        EXPECT_EQ(texts, c.expected);
    }
}

TEST_F(QuickAnswerTurnTest, TheTurnSnapshotTakesOnlyReadableScreenshotsOfTheTurn) {
    const DLMaterial earlier = screenshotFile(QStringLiteral("before.png"));
    const DLMaterial shot = screenshotFile(QStringLiteral("during.png"));
    const DLMaterial gone{QUuid::createUuid(), 1.0, std::nullopt, DLMaterialType::screenshot(dir.filePath("gone.png"))};
    manager->materialSession.dictalineSessionCoordinator.beginSession(QStringLiteral("s"));
    for (const DLMaterial& m : {earlier, shot, gone})
        manager->materialSession.dictalineSessionCoordinator.commitMaterial(m, QStringLiteral("s"));
    manager->qaTurn.qaTurnDictalineMaterialStartIndex = 1;
    manager->qaTurn.currentTurnDictalineMaterialIds = {QStringLiteral("b")};
    manager->qaTurn.activeQADictalineMaterialIds = {QStringLiteral("a"), QStringLiteral("b")};
    QAContext context;
    context.processName = QStringLiteral("Preview");

    RecordingStateManager::QuickAnswerTurnMaterials turn = manager->collectQuickAnswerTurnMaterials(context);
    ASSERT_EQ(turn.screenshots.size(), 1);
    EXPECT_EQ(turn.screenshots[0].fileName, "during.png");
    EXPECT_EQ(turn.currentTurnIDs, QList<QString>({"b"}));
    EXPECT_EQ(turn.activeIDs, QList<QString>({"a", "b"}));
    ASSERT_TRUE(turn.context);
    EXPECT_EQ(turn.context->appName, "Preview");

    defaults->setBool(QStringLiteral("settings.beta.qaMultiSelectionMaterials"), false);
    turn = manager->collectQuickAnswerTurnMaterials(context);
    EXPECT_TRUE(turn.screenshots.isEmpty());
    EXPECT_EQ(turn.activeIDs, QList<QString>({"a", "b"}));
}

// ---- The turn capture and its streamed answer ----

TEST_F(QuickAnswerTurnTest, ACancelledTurnIsNeverSentWhateverAccountItNames) {
    for (const bool olderAccount : {false, true}) {
        SCOPED_TRACE(olderAccount ? "attribution of an older account context" : "current account");
        openConversation();
        std::optional<ResultAttribution> attribution = manager->makeResultAttribution();
        ASSERT_TRUE(attribution);
        if (olderAccount) attribution->contextGeneration += 1;
        TaskHandle<void> turn = captureTurn(attribution);
        manager->processingCancelled = true;
        ASSERT_TRUE(test::waitUntil([&] { return turn.isFinished(); }));
        EXPECT_FALSE(manager->processingCancelled);
        EXPECT_FALSE(attention.quickAnswerCaptureActive());
        EXPECT_TRUE(store->items.get().isEmpty());
    }
    drainMain();
    EXPECT_TRUE(backend.requests().isEmpty());
}

TEST_F(QuickAnswerTurnTest, AStreamedTurnIsRecordedWithItsEnvelopeMemoryAndReaskActions) {
    defaults->setBool(MemoryLink::enabledKey, true);
    QuickAnswerConversationViewModel* shown = openConversation();
    script = {answerStream("what is this", "What is this?", {"It is ", "a test."})};
    TaskHandle<void> turn = captureTurn(manager->makeResultAttribution());
    ASSERT_TRUE(runUntil([&] { return turn.isFinished(); }));

    const auto turnRequest = std::find_if(backend.requests().cbegin(), backend.requests().cend(),
                                          [](const FakeBackend::Request& r) { return r.path() == kTurnStreamPath; });
    ASSERT_NE(turnRequest, backend.requests().cend());
    const QJsonObject sent = turnRequest->json();
    EXPECT_EQ(sent.value("schema_version").toString(), "quickanswer.turn_capture.v3");
    EXPECT_EQ(sent.value("session_id").toString(), "conv-1");
    EXPECT_EQ(sent.value("turn_id").toString(), attention.turnId);
    EXPECT_EQ(sent.value("audio").toObject().value("base64").toString(), "UklGRg==");
    EXPECT_EQ(sent.value("answer_model_tier").toString(), "balanced");

    const std::optional<HistoryItem> item = onlyItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->text, "What is this?");
    EXPECT_EQ(item->answer, "It is a test.");
    ASSERT_TRUE(item->quickAnswerDelivery);
    EXPECT_EQ(item->quickAnswerDelivery->stage, Stage::completed);
    ASSERT_TRUE(item->quickAnswerContextEnvelope);
    EXPECT_EQ(item->quickAnswerContextEnvelope->turnId, attention.turnId);
    EXPECT_EQ(item->quickAnswerContextEnvelope->rawQuestion, "what is this");
    EXPECT_EQ(item->quickAnswerContextEnvelope->refinedQuestion, "What is this?");
    // The first mirrored answer claims the one-time awareness notice, once the images its memory
    // names and then the memory itself are written.
    store->flushIndex();
    EXPECT_TRUE(test::waitUntil([&] { return defaults->boolForKey(MemoryLink::hasShownAwarenessNoticeKey); }));
    EXPECT_TRUE(shown->reaskAction);
    ASSERT_TRUE(shown->reaskEditedQuestionAction);
    // An edit naming another turn asks nothing.
    // Other requests of the finished turn (its memory mirror) may still arrive meanwhile.
    const auto turnRequests = [&] {
        return std::count_if(backend.requests().cbegin(), backend.requests().cend(),
                             [](const FakeBackend::Request& r) { return r.path() == kTurnStreamPath; });
    };
    const auto asked = turnRequests();
    shown->reaskEditedQuestionAction(QStringLiteral("another-turn"), QStringLiteral("Edited?"));
    drainMain();
    EXPECT_EQ(turnRequests(), asked);
    EXPECT_EQ(store->items.get().size(), 1);
    EXPECT_FALSE(shown->isStreaming.get());
    // The conversation shows the turn with the question the backend heard.
    ASSERT_EQ(shown->turns.get().size(), 1);
    EXPECT_EQ(shown->turns.get().first().question, "What is this?");
    ASSERT_TRUE(shown->turns.get().first().streamVM);
    EXPECT_EQ(shown->turns.get().first().streamVM->answer.get(), "It is a test.");
    EXPECT_EQ(attention.history,
              QList<QAAttentionHistoryMessage>({{"user", "What is this?"}, {"assistant", "It is a test."}}));
    EXPECT_FALSE(widgets.errorHint());
    // The memory's organizing ends before the backend goes away.
    EXPECT_TRUE(runUntil([&] {
        return std::all_of(store->organizeTasks().cbegin(), store->organizeTasks().cend(),
                           [](const TaskHandle<void>& t) { return t.isFinished(); });
    }));
}

TEST_F(QuickAnswerTurnTest, ATurnOfAStoreConversationEndsThroughItsHandle) {
    struct Case {
        const char* name;
        bool stopped; // the conversation's stop while the answer streams
    };
    for (const Case& c : {Case{"answered", false}, Case{"stopped", true}}) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<QAConversationSession> session = ConversationStore::shared().openSession();
        attention.setQAConversationID(session->id);
        attention.registerConversationViewModel(session->viewModel.get());
        attention.beginQuickAnswerCapture();
        const QString turnID = attention.turnId;
        script = {c.stopped ? FakeBackend::Reply::held()
                            : answerStream("why", "Why?", {"Because."}, "[\"mat_a\",\"mat_b\"]")};
        TaskHandle<void> turn = captureTurn(manager->makeResultAttribution());
        if (c.stopped) {
            ASSERT_TRUE(backend.waitForHeld());
            drainMain();
            ASSERT_TRUE(session->turns.value(turnID));
            EXPECT_EQ(session->turns.value(turnID)->phase, QATurnHandle::Phase::streaming);
            EXPECT_FALSE(manager->cancelLiveQuickAnswerTurn());
        }
        ASSERT_TRUE(runUntil([&] { return turn.isFinished(); }));
        const std::shared_ptr<QATurnHandle> handle = session->turns.value(turnID);
        ASSERT_TRUE(handle);
        EXPECT_FALSE(handle->isInFlight());
        ASSERT_TRUE(onlyItem());
        if (c.stopped) {
            EXPECT_EQ(handle->phase, QATurnHandle::Phase::cancelled);
            EXPECT_EQ(onlyItem()->quickAnswerDelivery->stage, Stage::cancelled);
            EXPECT_FALSE(widgets.errorHint());
        } else {
            EXPECT_EQ(handle->phase, QATurnHandle::Phase::finished);
            EXPECT_EQ(onlyItem()->quickAnswerDelivery->stage, Stage::completed);
            // The session keeps the exchange; the next turn knows what this answer used.
            ASSERT_EQ(session->history.entries.size(), 1);
            EXPECT_EQ(session->history.entries.first().answer, "Because.");
            EXPECT_EQ(attention.usedMaterialIds, (QList<QString>{"mat_a", "mat_b"}));
        }
        ConversationStore::shared().closeSession(session->id, false);
        attention.endSession();
        store->items.set({});
    }
}

TEST_F(QuickAnswerTurnTest, MinimalSharingSendsNoWindowImageOfTheTurn) {
    // A window of another program in front at the press: its frame is the turn's first.
    const qint64 pid = desktop().launch(QStringLiteral("com.example.reader"), QStringLiteral("Reader"));
    desktop().addWindow(pid, CGRect(0, 0, 640, 480), QStringLiteral("Paper.pdf"));
    for (const QString mode : {"balanced", "minimal"}) {
        defaults->setString(QStringLiteral("settings.contextSharing"), mode);
        openConversation();
        script = {answerStream("what is this", "What is this?", {"A paper."})};
        TaskHandle<void> turn = captureTurn(manager->makeResultAttribution());
        ASSERT_TRUE(runUntil([&] { return turn.isFinished(); }));
        const auto requests = backend.requests();
        const auto request = std::find_if(requests.crbegin(), requests.crend(),
                                          [](const FakeBackend::Request& r) { return r.path() == kTurnStreamPath; });
        ASSERT_NE(request, requests.crend()) << mode.toStdString();
        const QJsonObject capture = request->json().value("capture").toObject();
        const qsizetype frames = capture.value("frames").toObject().size();
        if (mode == QLatin1String("minimal"))
            EXPECT_EQ(frames, 0);
        else
            EXPECT_GE(frames, 1);
        attention.endQuickAnswerCapture();
    }
}

TEST_F(QuickAnswerTurnTest, ARateLimitedStreamIsRetriedAfterFiveSecondsAndRecordedOnce) {
    openConversation();
    script = {FakeBackend::Reply::json(429, R"({"code":429,"message":"slow down"})"), answerStream("q", "Q?", {"A."})};
    TaskHandle<void> turn = captureTurn(manager->makeResultAttribution());
    ASSERT_TRUE(runUntil([&] { return turn.isFinished(); }));
    ASSERT_EQ(arrivals.size(), 2);
    EXPECT_GE(arrivals[1] - arrivals[0], 4.99);
    EXPECT_LT(arrivals[1] - arrivals[0], 6.0);
    ASSERT_TRUE(onlyItem());
    EXPECT_EQ(onlyItem()->answer, "A.");
    EXPECT_EQ(attention.history.size(), 2);
}

TEST_F(QuickAnswerTurnTest, AStreamRateLimitedAfterSomeTextIsAnsweredAfreshOnRetry) {
    openConversation();
    QByteArray cut = "event: token\r\ndata: {\"text\":\"Half an ans\"}\r\n\r\n";
    cut += "event: error\r\ndata: {\"code\":\"429\",\"message\":\"slow down\"}\r\n\r\n";
    script = {FakeBackend::Reply::eventStream({{cut, std::chrono::milliseconds(0)}}),
              answerStream("q", "Q?", {"The whole answer."})};
    TaskHandle<void> turn = captureTurn(manager->makeResultAttribution());
    ASSERT_TRUE(runUntil([&] { return turn.isFinished(); }));
    ASSERT_EQ(arrivals.size(), 2);
    ASSERT_TRUE(onlyItem());
    EXPECT_EQ(onlyItem()->answer, "The whole answer.");
    EXPECT_EQ(attention.history.last().content, "The whole answer.");
}

TEST_F(QuickAnswerTurnTest, AFailedStreamEndsTheRecordFailedWithARetryThatReusesTheItem) {
    openConversation();
    script = {FakeBackend::Reply::envelope(503, "busy", QJsonValue::Undefined, 503)};
    TaskHandle<void> turn = captureTurn(manager->makeResultAttribution());
    ASSERT_TRUE(runUntil([&] { return turn.isFinished(); }));
    ASSERT_TRUE(onlyItem());
    // A server that refused after the submission may still have taken the question.
    EXPECT_EQ(onlyItem()->quickAnswerDelivery->stage, Stage::unconfirmed);
    ASSERT_TRUE(widgets.errorHint());
    EXPECT_EQ(widgets.errorHint()->surface, ErrorSurface::qaStream);
    ASSERT_TRUE(widgets.errorHint()->primaryAction);

    script = {answerStream("q", "Q?", {"Fine."})};
    // The button hides the hint it belongs to, so it runs from a copy as the hint's view runs it.
    const std::function<void()> retry = widgets.errorHint()->primaryAction->handler;
    retry();
    // The answer's text comes with the stream, and the record completes a step after it.
    ASSERT_TRUE(runUntil([&] {
        return onlyItem() && onlyItem()->answer == QStringLiteral("Fine.") &&
               onlyItem()->quickAnswerDelivery->stage == Stage::completed;
    }));
    // The retry is a new attempt on the same item; the failed one is kept beside it.
    EXPECT_EQ(onlyItem()->quickAnswerDelivery->stage, Stage::completed);
    ASSERT_TRUE(onlyItem()->quickAnswerDeliveryAttempts);
    EXPECT_EQ(onlyItem()->quickAnswerDeliveryAttempts->first().delivery.stage, Stage::unconfirmed);
}

TEST_F(QuickAnswerTurnTest, CancellingWhileTheAnswerStreamsEndsTheRecordCancelledWithoutAHint) {
    openConversation();
    script = {FakeBackend::Reply::held()};
    TaskHandle<void> turn = captureTurn(manager->makeResultAttribution());
    ASSERT_TRUE(backend.waitForHeld());
    drainMain();
    // The release hands the turn over; Escape still reaches it through the task.
    manager->recordingMode.set(RecordingMode::qa);
    manager->isProcessing.set(true);
    ASSERT_TRUE(manager->cancelProcessing());
    ASSERT_TRUE(runUntil([&] { return turn.isFinished(); }));
    ASSERT_TRUE(onlyItem());
    EXPECT_EQ(onlyItem()->quickAnswerDelivery->stage, Stage::cancelled);
    EXPECT_FALSE(widgets.errorHint());
    EXPECT_TRUE(attention.history.isEmpty());
}

TEST_F(QuickAnswerTurnTest, WithTheTurnPipelineOnTheReleaseSendsOneCaptureAndLeavesTheManagerIdle) {
    defaults->setBool(QStringLiteral("settings.beta.qaAttentionBackendTurnPipeline"), true);
    openConversation();
    script = {answerStream("q", "Q?", {"A."})};
    QuickAnswerDestinationCoordinator::shared().resetSelection();
    manager->recordingMode.set(RecordingMode::qa);
    manager->isProcessing.set(true);
    manager->lastAudioWAV = QByteArray("RIFF");
    manager->recordingStartTime = clock->now();
    manager->qaTurn.quickAnswerTask = spawn([m = manager.get(), d = manager->captureDestinationSnapshot()]() {
        return m->runQuickAnswerReleaseHandoff(d, {});
    });
    ASSERT_TRUE(runUntil([&] { return onlyItem() && onlyItem()->answer == QStringLiteral("A."); }));
    EXPECT_FALSE(manager->isProcessing.get());
    EXPECT_FALSE(manager->recordingMode.get());
    EXPECT_FALSE(manager->lastAudioWAV);
    EXPECT_EQ(arrivals.size(), 1);
    EXPECT_EQ(backend.requests().first().path(), kTurnStreamPath);
}

TEST_F(QuickAnswerTurnTest, TheReleaseFreezesThePaperLaneSnapshotOnlyWhenItIsUsable) {
    ZoteroContextResponse usable;
    usable.schemaVersion = kZoteroLaneSchemaVersion;
    usable.reader.present = true;
    usable.item = ZoteroItemContext{QStringLiteral("ABCD"), 1, QStringLiteral("A paper")};
    usable.attachment = ZoteroAttachmentContext{QStringLiteral("PDF1"), QStringLiteral("paper.pdf")};
    ZoteroContextResponse withoutAttachment = usable;
    withoutAttachment.attachment.reset();
    ZoteroContextResponse readerClosed = usable;
    readerClosed.reader.present = false;
    struct Case {
        const char* name;
        std::optional<ZoteroContextResponse> answer; // none: the plug-in could not be reached
        bool zoteroInFront;
        bool active;
        const char* logged; // the "zotero_lane_route" action, or empty
    };
    const QList<Case> cases{
        {"an open reader with its paper", usable, true, true, "press_snapshot_ready"},
        {"an item without its attachment", withoutAttachment, true, false, "press_snapshot_unavailable"},
        {"no reader open", readerClosed, true, false, "press_snapshot_unavailable"},
        {"an unreachable plug-in", std::nullopt, true, false, "press_snapshot_unavailable"},
        {"no snapshot asked for", std::nullopt, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs = std::make_unique<test::LogCapture>(clock.get());
        manager->clearZoteroLane();
        if (c.zoteroInFront) {
            manager->qaTurn.qaZoteroLaneFrozenForegroundBundleID = QStringLiteral("org.zotero.zotero");
            const std::optional<ZoteroContextResponse> answer = c.answer;
            manager->qaTurn.zoteroLaneSnapshotTask = spawn([answer]() -> QCoro::Task<ZoteroContextResponse> {
                if (!answer) throw URLError(QNetworkReply::ConnectionRefusedError);
                co_return *answer;
            });
        }
        std::optional<bool> frozen;
        spawn([&]() -> QCoro::Task<void> {
            auto freeze = manager->freezeZoteroLaneSnapshot([] { return true; });
            frozen = co_await std::move(freeze);
        });
        ASSERT_TRUE(test::waitUntil([&] { return frozen.has_value(); }));
        EXPECT_TRUE(*frozen);
        EXPECT_EQ(manager->qaTurn.qaZoteroLaneActive, c.active);
        EXPECT_FALSE(manager->qaTurn.zoteroLaneSnapshotTask);
        QStringList actions;
        for (const QJsonObject& record : logs->records())
            if (record.value("event").toString() == "zotero_lane_route") actions << record.value("action").toString();
        EXPECT_EQ(actions, *c.logged ? QStringList{c.logged} : QStringList{});
    }
}

TEST_F(QuickAnswerTurnTest, CancellingTheRecordingEndsItsAttentionCapture) {
    openConversation();
    manager->recordingMode.set(RecordingMode::qa);
    manager->isRecording.set(true);
    ASSERT_TRUE(attention.quickAnswerCaptureActive());
    manager->cancelRecording();
    drainMain();
    EXPECT_FALSE(attention.quickAnswerCaptureActive());
    // A capture that a dictation owns is left to it.
    ASSERT_TRUE(attention.beginDictalineCapture(QStringLiteral("D")));
    manager->recordingMode.set(RecordingMode::qa);
    manager->isRecording.set(true);
    manager->cancelRecording();
    drainMain();
    EXPECT_EQ(attention.dictalineCaptureTurnID(), QStringLiteral("D"));
    attention.endDictalineCapture(QStringLiteral("D"));
}

// ---- The paper lane's answerer ----

TEST_F(QuickAnswerTurnTest, ThePaperLaneAnswererFollowsTheConversationsProvider) {
    openConversation();
    QuickAnswerDestinationCoordinator& destinations = QuickAnswerDestinationCoordinator::shared();
    // Reads the answer to its end; its error, if any.
    const auto failureOf = [](QAZoteroLaneAnswerer& answerer) -> std::exception_ptr {
        std::exception_ptr failure;
        AgentTurn turn;
        turn.question = QStringLiteral("q");
        const AgentEventStream events = answerer.stream(turn);
        bool ended = false;
        spawn([&]() -> QCoro::Task<void> {
            try {
                while (true) {
                    auto next = events.next();
                    if (!co_await std::move(next)) break;
                }
            } catch (...) {
                failure = std::current_exception();
            }
            ended = true;
        });
        test::waitUntil([&] { return ended; });
        return failure;
    };

    // The backend answers: no answerer, whatever block names another conversation.
    destinations.lastRouteBlock = QuickAnswerRouteBlock::conversationBusy(QuickAnswerProviderID::codex);
    destinations.blockedConversationID = QStringLiteral("other");
    EXPECT_FALSE(manager->makePaperLaneAnswerer("conv-1", "t1"));
    destinations.blockedConversationID.reset();
    EXPECT_FALSE(manager->makePaperLaneAnswerer("conv-1", "t1"));

    // A block of this conversation refuses through the stream.
    destinations.blockedConversationID = QStringLiteral("conv-1");
    std::optional<QAZoteroLaneAnswerer> blocked = manager->makePaperLaneAnswerer("conv-1", "t1");
    ASSERT_TRUE(blocked);
    EXPECT_THROW(std::rethrow_exception(failureOf(*blocked)), QuickAnswerRouteBlockedError);
    destinations.lastRouteBlock.reset();

    // A selected provider without a bridge is disabled.
    conversation.modelSelection.set(QuickAnswerModelSelection{QuickAnswerProviderID::codex, "m", "M", std::nullopt});
    std::optional<QAZoteroLaneAnswerer> disabled = manager->makePaperLaneAnswerer("conv-1", "t1");
    ASSERT_TRUE(disabled);
    const std::exception_ptr refusal = failureOf(*disabled);
    EXPECT_THROW(std::rethrow_exception(refusal), QuickAnswerProviderRuntimeError);
    EXPECT_TRUE(disabled->ownsFailure(refusal)) << "a switched-off provider is the provider's own failure";

    // With a bridge: nothing is attributed or cancelled before the stream runs.
    auto bridge = std::make_shared<test::FakeProviderBridge>();
    bridge->queueTurn({QuickAnswerTurnEvent::delta(QStringLiteral("paper answer")),
                       QuickAnswerTurnEvent::rerouted(QStringLiteral("answered-by")),
                       QuickAnswerTurnEvent::completed(QStringLiteral("paper answer"))});
    QuickAnswerProviderBridges::install(QuickAnswerProviderID::codex, bridge);
    std::optional<QAZoteroLaneAnswerer> answerer = manager->makePaperLaneAnswerer("conv-1", "t1");
    ASSERT_TRUE(answerer);
    EXPECT_FALSE(answerer->resolvedAttribution());
    answerer->cancel();
    EXPECT_TRUE(bridge->cancelledConversations.isEmpty());
    EXPECT_FALSE(failureOf(*answerer));
    ASSERT_TRUE(answerer->resolvedAttribution());
    EXPECT_EQ(answerer->resolvedAttribution()->selection.modelID, "answered-by");
    EXPECT_EQ(answerer->resolvedAttribution()->reroutedFromModelID, "m");
    answerer->cancel();
    EXPECT_EQ(bridge->cancelledConversations, QStringList({"conv-1"}));
    ASSERT_EQ(bridge->requests.size(), 1);
    EXPECT_EQ(bridge->requests[0].question, "q");
    EXPECT_EQ(bridge->requests[0].approvalMode.rawValue, "auto")
        << "a conversation without a binding uses the default mode";
}

// ---- Prompt materials ----

TEST_F(QuickAnswerTurnTest, APromptItemKeepsTheReferredCandidatesAndEveryScreenRegion) {
    const auto candidate = [](const char* id, T4SourceType type) {
        T4LocalResourceCandidate c;
        c.id = QString::fromUtf8(id);
        c.sourceType = type;
        c.localPath = QStringLiteral("/tmp/") + c.id;
        return c;
    };
    const QList<T4LocalResourceCandidate> candidates{candidate("f1", T4SourceType::file),
                                                     candidate("r1", T4SourceType::screenRegion),
                                                     candidate("f2", T4SourceType::file)};
    const auto reference = [](std::optional<QString> id) {
        T4ReferenceSelection r;
        r.resourceId = std::move(id);
        return r;
    };
    struct Case {
        const char* name;
        QList<T4ReferenceSelection> references;
        QStringList kept;
    };
    const QList<Case> cases{
        {"no references: all", {}, {"f1", "r1", "f2"}},
        {"one referred file and the region", {reference("f2")}, {"r1", "f2"}},
        {"a reference to nothing known: the region", {reference("zz")}, {"r1"}},
        {"references without ids: all", {reference(std::nullopt)}, {"f1", "r1", "f2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ResultAttribution> attribution = manager->makeResultAttribution();
        attribution->t4Resources = candidates;
        attribution->t4References = c.references;
        BackendResult result;
        result.transcript = QStringLiteral("refined prompt");
        manager->storeTurnResult(RecordingMode::prompt, result, attribution, std::nullopt, std::nullopt, false);
        ASSERT_TRUE(test::waitUntil([&] { return !store->items.get().isEmpty(); }));
        QStringList kept;
        for (const PromptMaterial& m : test::await(store->loadPromptMaterials(store->items.get().first().id)))
            kept << m.id;
        EXPECT_EQ(kept, c.kept);
        store->items.set({});
    }
}

} // namespace
} // namespace ostrel
