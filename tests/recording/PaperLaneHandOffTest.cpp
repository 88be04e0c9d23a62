// The recording manager's side of the paper lane: the frozen state taken once, the route check,
// and what each lane outcome does to the turn (finished, cancelled, handed back, not taken).

#include "TranscriptTurnTestSupport.h"

#include "backend/BackendManager.h"
#include "quickanswer/ConversationStore.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "support/backend/FakeBackend.h"
#include "support/quickanswer/FakeZoteroPlugin.h"
#include "transport/BackendSessionProvider.h"

namespace ostrel {
namespace {

using HandOff = RecordingStateManager::PaperLaneHandOff;
const QString kZotero = QStringLiteral("org.zotero.zotero");

ZoteroContextResponse paper() { return ZoteroContextResponse::fromJson(test::FakeZoteroPlugin::contextReply()); }

class PaperLaneHandOffTest : public test::TranscriptTurnFixture {
protected:
    void SetUp() override {
        TranscriptTurnFixture::SetUp();
        laneClient = plugin.client();
        manager->zoteroLaneClientOverride = laneClient.get();
        manager->zoteroLaneAgentOverride = [this](AgentTurn turn) {
            agentTurn = turn;
            AsyncChannel<AgentEvent> events;
            for (const AgentEvent& event : agentScript) events.send(event);
            events.finish();
            return AgentEventStream(events, [] {});
        };
        // A capture drawn inside the turn window.
        QJsonObject turnContext = test::FakeZoteroPlugin::contextReply(5000);
        turnContext.insert(
            QStringLiteral("events"),
            QJsonArray{QJsonObject{
                {"seq", 1},
                {"tMs", 2000},
                {"kind", "capture"},
                {"libraryID", 1},
                {"attachmentKey", "PDF1"},
                {"payload", QJsonObject{{"pageIndex", 3}, {"rects", QJsonArray{QJsonArray{1, 2, 30, 40}}}}}}});
        plugin.serve("/ostrel/context", turnContext);
        ZoteroResolveHit hit;
        hit.found = true;
        hit.type = ZoteroBlockType::paragraph;
        hit.textPreview = QStringLiteral("A paragraph.");
        plugin.serve("/ostrel/resolve", ZoteroResolveResponse{true, hit, std::nullopt, std::nullopt}.toJson());
        plugin.serve("/ostrel/crop", test::FakeZoteroPlugin::cropReply(20, 20));
        plugin.serve("/ostrel/labels", test::FakeZoteroPlugin::errorReply(QStringLiteral("sdt_unavailable")));
        session = ConversationStore::shared().openSession();
        session->history.upsert(QStringLiteral("turn-0"), QStringLiteral("Earlier?"), QStringLiteral("Before."));
        attention.setQAConversationID(session->id);
        attention.registerConversationViewModel(session->viewModel.get());
        attention.turnId = QStringLiteral("turn-1");
    }
    void TearDown() override {
        ConversationStore::shared().closeSession(session->id, false);
        TranscriptTurnFixture::TearDown();
    }

    void freeze(qint64 begin, qint64 end, const std::optional<ZoteroContextResponse>& snapshot = paper(),
                const QString& bundle = kZotero) {
        manager->qaTurn.qaZoteroLaneActive = true;
        manager->qaTurn.qaZoteroLaneFrozenSnapshot = snapshot;
        manager->qaTurn.qaZoteroLaneFrozenForegroundBundleID = bundle;
        manager->qaTurn.qaZoteroTurnBeginEpochMs = begin;
        manager->qaTurn.qaZoteroTurnEndEpochMs = end;
    }
    RecordingStateManager::ZoteroLaneTurnInputs usableInputs() {
        freeze(1000, 5000);
        return manager->takeZoteroLaneTurnInputs();
    }
    HandOff handOff(RecordingStateManager::ZoteroLaneTurnInputs inputs, bool providerRouted = false) {
        manager->recordingMode.set(RecordingMode::qa);
        manager->isProcessing.set(true);
        manager->lastAudioWAV = QByteArray("RIFF");
        const std::optional<ResultAttribution> attribution = manager->makeResultAttribution();
        auto transcribe = [this](QByteArray) -> QCoro::Task<TranscriptionData> {
            ++transcriptions;
            TranscriptionData t;
            t.text = QStringLiteral("what is shown here");
            co_return t;
        };
        return test::await(manager->handOffToPaperLane(inputs, providerRouted, QByteArray("RIFF"), QAContext{},
                                                       attribution, transcribe, {}),
                           std::chrono::milliseconds(20000));
    }
    QStringList routeLog() {
        QStringList actions;
        for (const QJsonObject& record : logs->records())
            if (record.value("event").toString() == "zotero_lane_route") actions << record.value("action").toString();
        return actions;
    }

    test::FakeZoteroPlugin plugin;
    std::unique_ptr<ZoteroLaneClient> laneClient;
    QList<AgentEvent> agentScript{AgentEvent::delta(QStringLiteral("The answer.")),
                                  AgentEvent::done(AgentResult{QStringLiteral("The answer."), {}, {}, {}})};
    std::optional<AgentTurn> agentTurn;
    int transcriptions = 0;
    std::shared_ptr<QAConversationSession> session;
};

TEST_F(PaperLaneHandOffTest, TheFrozenStateServesOneTurnAndOnlyWhenUsable) {
    ZoteroContextResponse closed = paper();
    closed.reader.present = false;
    ZoteroContextResponse noAttachment = paper();
    noAttachment.attachment.reset();
    struct Case {
        const char* name;
        qint64 begin, end;
        std::optional<ZoteroContextResponse> snapshot;
        QString bundle;
        bool active;
        bool usable;
    };
    const QList<Case> cases{
        {"a complete context in Zotero", 1000, 5000, paper(), kZotero, true, true},
        {"a window of no length", 1000, 1000, paper(), kZotero, true, true},
        {"an end before the start", 5000, 1000, paper(), kZotero, true, false},
        {"another application in front", 1000, 5000, paper(), QStringLiteral("org.other"), true, false},
        {"the lane not armed", 1000, 5000, paper(), kZotero, false, false},
        {"no reader", 1000, 5000, closed, kZotero, true, false},
        {"no attachment", 1000, 5000, noAttachment, kZotero, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freeze(c.begin, c.end, c.snapshot, c.bundle);
        manager->qaTurn.qaZoteroLaneActive = c.active;
        const auto inputs = manager->takeZoteroLaneTurnInputs();
        EXPECT_EQ(inputs.snapshot.has_value(), c.usable);
        EXPECT_EQ(inputs.windowMissing, !c.usable);
        EXPECT_EQ(inputs.turnEndEpochMs, c.usable ? c.end : 0);
        EXPECT_EQ(inputs.foregroundBundleID, c.bundle);
        EXPECT_FALSE(manager->qaTurn.qaZoteroLaneActive);
        EXPECT_FALSE(manager->qaTurn.qaZoteroLaneFrozenSnapshot);
        EXPECT_FALSE(manager->qaTurn.qaZoteroTurnBeginEpochMs);
        EXPECT_FALSE(manager->takeZoteroLaneTurnInputs().snapshot);
    }
}

TEST_F(PaperLaneHandOffTest, TheRouteCheckDropsAContextTheLaneNoLongerTakesAndSaysSo) {
    auto kept = usableInputs();
    manager->checkZoteroLaneRoute(kept);
    EXPECT_TRUE(kept.snapshot);
    EXPECT_TRUE(routeLog().isEmpty());

    auto dropped = usableInputs();
    qputenv("OSTREL_QA_ZOTERO_LANE", "0");
    manager->checkZoteroLaneRoute(dropped);
    qunsetenv("OSTREL_QA_ZOTERO_LANE");
    EXPECT_FALSE(dropped.snapshot);
    EXPECT_TRUE(dropped.windowMissing);
    EXPECT_EQ(dropped.turnBeginEpochMs, 0);
    EXPECT_EQ(routeLog(), QStringList{"gaze_visual_route_preferred"});
}

TEST_F(PaperLaneHandOffTest, AnsweredTurnEndsTheProcessingWithoutASecondTranscription) {
    const HandOff outcome = handOff(usableInputs());
    EXPECT_EQ(outcome.kind, HandOff::Kind::ended);
    EXPECT_EQ(transcriptions, 1);
    EXPECT_FALSE(manager->isProcessing.get());
    EXPECT_FALSE(manager->lastAudioWAV);
    EXPECT_FALSE(manager->activeZoteroAgentGeneration);
    ASSERT_TRUE(agentTurn);
    EXPECT_EQ(agentTurn->recentHistory,
              (QList<AgentHistoryEntry>{{AgentHistoryEntry::Role::user, QStringLiteral("Earlier?")},
                                        {AgentHistoryEntry::Role::assistant, QStringLiteral("Before.")}}));
    EXPECT_EQ(session->primaryDocumentIdentity, (ZoteroLaneIdentity{1, QStringLiteral("PDF1")}));
    ASSERT_EQ(store->items.get().size(), 1);
    EXPECT_EQ(store->items.get().first().answer, QStringLiteral("The answer."));
}

TEST_F(PaperLaneHandOffTest, AFallbackHandsBackTheTranscriptionAndACancelEndsTheCapture) {
    agentScript = {AgentEvent::delta(QString())}; // ends without text or the agent's end
    const HandOff fallback = handOff(usableInputs());
    ASSERT_EQ(fallback.kind, HandOff::Kind::fallback);
    EXPECT_EQ(fallback.transcription.text, QStringLiteral("what is shown here"));
    EXPECT_FALSE(manager->activeZoteroAgentGeneration);
    EXPECT_TRUE(store->items.get().isEmpty());

    attention.beginQuickAnswerCapture();
    manager->processingCancelled = true;
    const HandOff cancelled = handOff(usableInputs());
    EXPECT_EQ(cancelled.kind, HandOff::Kind::ended);
    EXPECT_FALSE(manager->processingCancelled);
    EXPECT_FALSE(attention.quickAnswerCaptureActive());
}

TEST_F(PaperLaneHandOffTest, TheLaneIsNotTakenWithoutAContextAStoreOrForAProviderConversation) {
    EXPECT_EQ(handOff(manager->takeZoteroLaneTurnInputs()).kind, HandOff::Kind::notTaken);
    EXPECT_EQ(handOff(usableInputs(), true).kind, HandOff::Kind::notTaken);
    manager->testHistoryStoreOverride = nullptr;
    EXPECT_EQ(handOff(usableInputs()).kind, HandOff::Kind::notTaken);
    EXPECT_EQ(transcriptions, 0);
    EXPECT_TRUE(plugin.requests().isEmpty());
}

// The released turn itself: the turn task hands the question to the lane, which transcribes it
// once and answers; a lane that falls back leaves the standard road that transcription.
TEST_F(PaperLaneHandOffTest, AReleasedTurnAboutTheOpenPaperIsAnsweredByTheLaneOrHandedBackOnce) {
    test::FakeBackend backend;
    int transcribed = 0;
    int asked = 0;
    backend.setHandler([&](const test::FakeBackend::Request& request) -> std::optional<test::FakeBackend::Reply> {
        if (request.path() == QStringLiteral("/api/transcribe")) {
            ++transcribed;
            return test::FakeBackend::Reply::transcription(QStringLiteral("what is shown here"));
        }
        ++asked;
        return std::nullopt;
    });
    ServiceRegistry::instance().install<BackendManager>(std::make_shared<BackendManager>(
        std::make_shared<FixedBackendSessionProvider>(backend.baseURL(), QStringLiteral("tok")), clock.get()));
    const auto release = [&] {
        freeze(1000, 5000);
        attention.beginQuickAnswerCapture();
        manager->recordingMode.set(RecordingMode::qa);
        manager->isProcessing.set(true);
        manager->lastAudioWAV = QByteArray("RIFF");
        manager->recordingStartTime = clock->now();
        manager->submitQuickAnswerAudio(QAContext{}, std::nullopt, ErrorSurface::qa);
        return runUntil(
            [&] { return manager->qaTurn.quickAnswerTask && manager->qaTurn.quickAnswerTask->isFinished(); });
    };

    ASSERT_TRUE(release());
    EXPECT_EQ(transcribed, 1);
    EXPECT_EQ(asked, 0);
    ASSERT_TRUE(agentTurn);
    ASSERT_EQ(store->items.get().size(), 1);
    EXPECT_EQ(store->items.get().first().answer, QStringLiteral("The answer."));

    agentTurn.reset();
    agentScript = {AgentEvent::delta(QString())}; // ends without text: the standard road answers
    ASSERT_TRUE(release());
    EXPECT_TRUE(agentTurn);
    EXPECT_EQ(transcribed, 2) << "the fallback goes on with the lane's transcription";
    EXPECT_GE(asked, 1);
}

} // namespace
} // namespace ostrel
