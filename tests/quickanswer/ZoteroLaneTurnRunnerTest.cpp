// The paper-lane turn runner on fake actions: the planned path's order and agent turn, its broken
// contract, a failed transcription, a refused claim, the single-material path, and a consumer
// that stops reading.

#include "quickanswer/ZoteroLaneTurnRunner.h"

#include "quickanswer/ZoteroLaneError.h"
#include "support/runtime/TestSupport.h"

#include <gtest/gtest.h>

using namespace ostrel;
using Kind = ZoteroLaneTurnEvent::Kind;

namespace {

const ZoteroLaneIdentity kPaper{1, QStringLiteral("PDF1")};

ZoteroContextResponse paperContext() {
    ZoteroContextResponse c;
    c.schemaVersion = kZoteroLaneSchemaVersion;
    c.reader.present = true;
    c.item = ZoteroItemContext{QStringLiteral("ITEM1"), 1, QStringLiteral("Open paper")};
    c.attachment = ZoteroAttachmentContext{QStringLiteral("PDF1"), QStringLiteral("open.pdf")};
    return c;
}

struct Read {
    QList<ZoteroLaneTurnEvent> events;
    std::exception_ptr error;
    bool done = false;
    QList<Kind> kinds() const {
        QList<Kind> k;
        for (const auto& e : events) k << e.kind;
        return k;
    }
};

std::shared_ptr<Read> read(ZoteroLaneTurnRun run, std::optional<Kind> stopAfter = std::nullopt) {
    auto out = std::make_shared<Read>();
    [](ZoteroLaneTurnRun r, std::shared_ptr<Read> o, std::optional<Kind> stop) -> QCoro::Task<void> {
        try {
            while (auto e = co_await r.next()) {
                o->events << *e;
                if (stop && e->kind == *stop) r.cancel();
            }
        } catch (...) {
            o->error = std::current_exception();
        }
        o->done = true;
    }(std::move(run), out, stopAfter);
    return out;
}

template <class E>
bool endsWith(
    const std::exception_ptr& error, const std::function<bool(const E&)>& check = [](const E&) { return true; }) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        return check(e);
    } catch (...) {
        return false;
    }
}

// Fake actions answering at once, recording what they were asked.
struct Fakes {
    QList<QString> calls;
    std::optional<AgentTurn> agentTurn;
    AsyncChannel<AgentEvent> agent;
    bool agentStopped = false;
    std::optional<ZoteroLaneIdentity> claimed = kPaper;
    CancellationToken contextToken;
    bool transcriptionFails = false;
    ZoteroResolveHit hit{true, ZoteroBlockType::paragraph, {}, {{4, {0, 0, 10, 10}}}, QStringLiteral("the text")};

    ZoteroLaneTurnRunner runner() {
        ZoteroLaneTurnRunner r;
        r.transcribe = [this](QByteArray, CancellationToken) -> QCoro::Task<TranscriptionData> {
            calls << "transcribe";
            if (transcriptionFails) throw Error(QStringLiteral("no speech"));
            TranscriptionData t;
            t.text = QStringLiteral("what is this");
            t.deliveryText = QStringLiteral("What is this?");
            co_return t;
        };
        r.fetchContext = [this](qint64, qint64, CancellationToken token) -> QCoro::Task<ZoteroContextResponse> {
            calls << "context";
            contextToken = token;
            ZoteroContextResponse c = paperContext();
            ZoteroTurnEventPayload payload;
            payload.pageIndex = 4;
            payload.text = QStringLiteral("picked");
            payload.rects = QList<ZoteroPDFRect>{{10, 20, 30, 40}};
            c.events = {{12, 2000, ZoteroTurnEventKind::selection, 1, QStringLiteral("PDF1"), payload}};
            co_return c;
        };
        r.fetchLabels = [this](ZoteroLaneIdentity id, CancellationToken) -> QCoro::Task<ZoteroLabelsResponse> {
            calls << "labels " + id.attachmentKey;
            throw Error(QStringLiteral("labels unavailable")); // a paper without labels still plans
            co_return ZoteroLabelsResponse{};
        };
        r.resolve = [this](ZoteroLaneIdentity, ZoteroLaneTarget,
                           CancellationToken) -> QCoro::Task<ZoteroResolveResponse> {
            calls << "resolve";
            co_return ZoteroResolveResponse{true, hit, std::nullopt, std::nullopt};
        };
        r.crop = [this](ZoteroLaneIdentity, ZoteroCropRequest, CancellationToken) -> QCoro::Task<ZoteroCropResponse> {
            calls << "crop";
            co_return ZoteroCropResponse{true, QStringLiteral("UE5H"), 10, 10, std::nullopt};
        };
        r.page = [this](DocumentCandidate, qint64, CancellationToken) -> QCoro::Task<ZoteroCropResponse> {
            calls << "page";
            co_return ZoteroCropResponse{true, QStringLiteral("UE5H"), 10, 10, std::nullopt};
        };
        r.structure = [this](DocumentCandidate, CancellationToken) -> QCoro::Task<ZoteroStructureResponse> {
            calls << "structure";
            co_return ZoteroStructureResponse{};
        };
        r.claimPrimaryDocumentIdentity =
            [this](std::optional<ZoteroLaneIdentity>,
                   std::optional<ZoteroLaneIdentity>) -> QCoro::Task<std::optional<ZoteroLaneIdentity>> {
            const std::optional<ZoteroLaneIdentity> answer = claimed;
            co_return answer;
        };
        r.streamAgent = [this](AgentTurn turn) {
            agentTurn = turn;
            return AgentEventStream(agent, [this] {
                agentStopped = true;
                agent.finish(std::make_exception_ptr(CancellationError()));
            });
        };
        return r;
    }
};

ZoteroLaneTurnInput input(bool window = true) {
    ZoteroLaneTurnInput in;
    in.generation = QUuid::createUuid();
    in.snapshot = paperContext();
    if (window) in.window = ZoteroLaneTurnWindow{1000, 3000};
    in.recentHistory = {{AgentHistoryEntry::Role::user, QStringLiteral("before")}};
    return in;
}

} // namespace

TEST(ZoteroLaneTurnRunner, ThePlannedPathGivesTheQuestionTheBundleThenTheAgentsEvents) {
    Fakes fakes;
    fakes.claimed = ZoteroLaneIdentity{7, QStringLiteral("BOUND")}; // the conversation's own paper
    const ZoteroLaneTurnInput in = input();
    auto out = read(fakes.runner().run(in));
    ASSERT_TRUE(test::waitUntil([&] { return fakes.agentTurn.has_value(); }));
    fakes.agent.send(AgentEvent::delta(QStringLiteral("It is")));
    fakes.agent.send(AgentEvent::delta(QStringLiteral(" a table.")));
    fakes.agent.finish(); // no done: the run still ends normally
    ASSERT_TRUE(test::waitUntil([&] { return out->done; }));
    ASSERT_FALSE(out->error);
    EXPECT_EQ(out->kinds(), (QList<Kind>{Kind::transcribed, Kind::bundleReady, Kind::agent, Kind::agent}));
    EXPECT_EQ(out->events[0].transcription.deliveryText, "What is this?");
    EXPECT_EQ(out->events[3].agentEvent.text, " a table.");
    EXPECT_TRUE(fakes.calls.contains("labels PDF1"));

    const AgentTurn& turn = *fakes.agentTurn;
    EXPECT_EQ(turn.generation, in.generation);
    EXPECT_EQ(turn.question, "what is this");
    EXPECT_EQ(turn.primaryDocumentIdentity, fakes.claimed);
    EXPECT_EQ(turn.materials, out->events[1].bundle.materials);
    ASSERT_FALSE(turn.materials.isEmpty());
    EXPECT_EQ(turn.materials[0].identity, kPaper);
    EXPECT_EQ(turn.recentHistory, in.recentHistory);
}

TEST(ZoteroLaneTurnRunner, AWindowWithoutItsRequestsIsABrokenContract) {
    Fakes fakes;
    ZoteroLaneTurnRunner runner = fakes.runner();
    runner.fetchLabels = nullptr;
    auto out = read(runner.run(input()));
    ASSERT_TRUE(test::waitUntil([&] { return out->done; }));
    EXPECT_TRUE(out->events.isEmpty());
    EXPECT_TRUE(fakes.calls.isEmpty());
    EXPECT_TRUE(endsWith<ZoteroLaneError>(out->error, [](const ZoteroLaneError& e) {
        return e == ZoteroLaneError::invalidContract(ZoteroLaneStage::context,
                                                     QStringLiteral("P1 turn window dependencies are incomplete"));
    }));
}

TEST(ZoteroLaneTurnRunner, AFailedTranscriptionEndsWithoutEventsAndStopsTheContextRequest) {
    Fakes fakes;
    fakes.transcriptionFails = true;
    auto out = read(fakes.runner().run(input()));
    ASSERT_TRUE(test::waitUntil([&] { return out->done; }));
    EXPECT_TRUE(out->events.isEmpty());
    EXPECT_TRUE(endsWith<Error>(out->error, [](const Error& e) { return e.description() == "no speech"; }));
    if (fakes.calls.contains("context")) {
        EXPECT_TRUE(fakes.contextToken.isCancelled());
    }
}

TEST(ZoteroLaneTurnRunner, AClaimThatBindsNothingEndsAfterTheQuestion) {
    Fakes fakes;
    fakes.claimed = std::nullopt;
    auto out = read(fakes.runner().run(input()));
    ASSERT_TRUE(test::waitUntil([&] { return out->done; }));
    EXPECT_EQ(out->kinds(), QList<Kind>{Kind::transcribed});
    EXPECT_TRUE(endsWith<ZoteroLaneError>(
        out->error, [](const ZoteroLaneError& e) { return e.kind() == ZoteroLaneError::Kind::missingFrozenIdentity; }));
    EXPECT_FALSE(fakes.agentTurn);
}

TEST(ZoteroLaneTurnRunner, WithoutAWindowTheSnapshotsFreshTargetIsTheOneMaterial) {
    Fakes fakes;
    ZoteroLaneTurnInput in = input(false);
    in.snapshot.anchor = ZoteroAnchorContext{true, 4, 10.0, 20.0, 8000};
    auto out = read(fakes.runner().run(in));
    ASSERT_TRUE(test::waitUntil([&] { return fakes.agentTurn.has_value(); }));
    fakes.agent.finish();
    ASSERT_TRUE(test::waitUntil([&] { return out->done; }));
    ASSERT_FALSE(out->error);
    EXPECT_EQ(out->kinds(), (QList<Kind>{Kind::transcribed, Kind::packageReady}));
    EXPECT_FALSE(fakes.calls.contains("crop")); // an anchor on a paragraph needs no crop
    EXPECT_FALSE(fakes.calls.contains("context"));
    const ZoteroMaterialPackage& package = out->events[1].package;
    EXPECT_EQ(package.target.source, ZoteroLaneTarget::Source::anchor);
    EXPECT_FALSE(package.crop);
    ASSERT_EQ(fakes.agentTurn->materials.size(), 1);
    EXPECT_TRUE(fakes.agentTurn->documentCandidates.isEmpty());

    // An anchor without an age is no target.
    Fakes stale;
    in.snapshot.anchor.ageMs.reset();
    auto none = read(stale.runner().run(in));
    ASSERT_TRUE(test::waitUntil([&] { return none->done; }));
    EXPECT_EQ(none->kinds(), QList<Kind>{Kind::transcribed});
    EXPECT_TRUE(endsWith<ZoteroLaneError>(
        none->error, [](const ZoteroLaneError& e) { return e.kind() == ZoteroLaneError::Kind::noFreshTarget; }));
}

TEST(ZoteroLaneTurnRunner, AConsumerThatStopsReadingStopsTheAgent) {
    Fakes fakes;
    auto out = read(fakes.runner().run(input()), Kind::bundleReady);
    ASSERT_TRUE(test::waitUntil([&] { return out->done; }));
    EXPECT_TRUE(endsWith<CancellationError>(out->error));
    EXPECT_EQ(out->kinds(), (QList<Kind>{Kind::transcribed, Kind::bundleReady}));
    test::waitUntil([] { return false; }, std::chrono::milliseconds(50));
    if (fakes.agentTurn) {
        EXPECT_TRUE(fakes.agentStopped);
    }
    fakes.agent.send(AgentEvent::delta(QStringLiteral("late")));
    test::drainMain();
    EXPECT_EQ(out->events.size(), 2);
}

TEST(ZoteroLaneTurnRunner, TheWindowNeedsBothTimes) {
    EXPECT_EQ(ZoteroLaneTurnWindow::fromJson({{"turnBeginEpochMs", 5}, {"turnEndEpochMs", 9}}),
              (ZoteroLaneTurnWindow{5, 9}));
    EXPECT_THROW(ZoteroLaneTurnWindow::fromJson({{"turnBeginEpochMs", 5}}), DecodingError);
    EXPECT_THROW(ZoteroLaneTurnWindow::fromJson({{"turnBeginEpochMs", 5}, {"turnEndEpochMs", "9"}}), DecodingError);
}
