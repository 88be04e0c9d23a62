// One Quick Answer turn answered by an agent: the request from the conversation's binding, each
// turn event's effect on the answer stream and the delivery record, and how a turn ends when it
// is cancelled, replaced or fails.

#include "quickanswer/ProviderTurnRunner.h"

#include "providers/QuickAnswerConversationBindingStore.h"
#include "quickanswer/QuickAnswerDeliverySession.h"
#include "runtime/Clock.h"
#include "runtime/UserDefaults.h"
#include "support/providers/FakeProviderBridge.h"
#include "support/runtime/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace ostrel;
using Bridge = test::FakeProviderBridge;
using Stage = QuickAnswerDeliveryRecord::Stage;

namespace {

ManualClock& manualClock() { return static_cast<ManualClock&>(Clock::shared()); }

struct Turn {
    std::optional<QuickAnswerAnswerAttribution> attribution;
    std::exception_ptr error;
    bool ended = false;
};

template <class E>
bool throws(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const E&) {
        return true;
    } catch (...) {
    }
    return false;
}

class ProviderTurnRunnerTest : public ::testing::Test {
public:
    void SetUp() override {
        fresh();
        conversation.modelSelection.set(selection);
    }

    // A new stream model with a delivery session, as each turn gets.
    void fresh() {
        model = std::make_unique<QAStreamViewModel>();
        QuickAnswerDeliveryRecord record;
        record.attemptID = QUuid::createUuid();
        record.stage = Stage::preparing;
        model->deliverySession = std::make_shared<QuickAnswerDeliverySession>(QUuid::createUuid(), nullptr, record);
    }

    // The approvals the stream model showed while its run was live.
    QList<QuickAnswerApprovalRequest> seenApprovals;

    ProviderTurnInputs inputs(QString conversationID = QStringLiteral("conv-1")) {
        return {conversationID, "Question:\nq", {}, selection, std::nullopt, std::nullopt, {}, model.get(), bridge};
    }

    std::shared_ptr<Turn> start(ProviderTurnInputs in, bool reanswer = false) {
        auto out = std::make_shared<Turn>();
        QuickAnswerAttentionBundle bundle;
        bundle.turnId = QStringLiteral("turn-7");
        QPointer<QuickAnswerConversationViewModel> target(&conversation);
        spawn([out, in, bundle, target, reanswer]() -> QCoro::Task<void> {
            try {
                auto run = reanswer ? runProviderReanswer(in, target) : runProviderTurn(in, target, bundle);
                out->attribution = co_await std::move(run);
            } catch (...) {
                out->error = std::current_exception();
            }
            out->ended = true;
        });
        return out;
    }

    std::shared_ptr<Turn> runToEnd(ProviderTurnInputs in, bool reanswer = false) {
        auto turn = start(std::move(in), reanswer);
        EXPECT_TRUE(test::waitUntil([&] { return turn->ended; }));
        return turn;
    }

    Stage stage() const { return model->deliverySession->record.stage; }

    std::shared_ptr<Bridge> bridge = std::make_shared<Bridge>(QuickAnswerProviderID::codex);
    QuickAnswerModelSelection selection{QuickAnswerProviderID::codex, "model-a", "Model A", QStringLiteral("low")};
    QuickAnswerConversationViewModel conversation{QStringLiteral("conv-1")};
    std::unique_ptr<QAStreamViewModel> model;
};

TEST_F(ProviderTurnRunnerTest, TheRequestFollowsTheBindingOfTheSameProvider) {
    runToEnd(inputs());
    ASSERT_EQ(bridge->requests.size(), 1);
    QuickAnswerProviderTurnRequest request = bridge->requests[0];
    EXPECT_EQ(request.approvalMode, QuickAnswerApprovalCatalog::defaultModeFor(QuickAnswerProviderID::codex));
    EXPECT_FALSE(request.resumeSessionID);
    EXPECT_FALSE(request.workingDirectory);
    EXPECT_EQ(request.developerInstructions, developerInstructions(QuickAnswerProviderID::codex));
    EXPECT_EQ(request.question, "Question:\nq");
    EXPECT_EQ(request.effort, "low");

    QuickAnswerConversationBindingStore::record("thread-b", {"conv-1"}, QuickAnswerApprovalMode{"auto"},
                                                QuickAnswerProviderID::codex, std::nullopt, std::nullopt,
                                                QStringLiteral("/work/project"), UserDefaults::standard());
    QuickAnswerConversationBindingStore::record("thread-c", {"conv-other"}, QuickAnswerApprovalMode{"default"},
                                                QuickAnswerProviderID::claudeCode, std::nullopt, std::nullopt,
                                                QStringLiteral("/elsewhere"), UserDefaults::standard());
    fresh();
    runToEnd(inputs());
    request = bridge->requests.last();
    EXPECT_EQ(request.resumeSessionID, "thread-b");
    EXPECT_EQ(request.workingDirectory, "/work/project");

    fresh();
    ProviderTurnInputs given = inputs();
    given.resumeThreadID = QStringLiteral("thread-given");
    runToEnd(given);
    EXPECT_EQ(bridge->requests.last().resumeSessionID, "thread-given") << "a given thread wins";
    EXPECT_EQ(bridge->requests.last().workingDirectory, "/work/project");

    fresh();
    runToEnd(inputs("conv-other"));
    EXPECT_FALSE(bridge->requests.last().resumeSessionID) << "another provider's binding is ignored";
    EXPECT_FALSE(bridge->requests.last().workingDirectory);
}

TEST_F(ProviderTurnRunnerTest, EachEventReachesTheStreamModelAndTheDeliveryRecord) {
    const QuickAnswerApprovalRequest approval{"ap-1", QuickAnswerApprovalKind::fileChange, std::nullopt, std::nullopt};
    struct Case {
        const char* name;
        QuickAnswerTurnEvent event;
        Stage stage;
        std::function<void(ProviderTurnRunnerTest&, const Turn&)> check;
    };
    const QList<Case> cases{
        {"thread started", QuickAnswerTurnEvent::threadStarted("thread-1"), Stage::connecting,
         [](ProviderTurnRunnerTest& t, const Turn&) {
             EXPECT_EQ(QuickAnswerConversationBindingStore::binding("conv-1", UserDefaults::standard())->threadID,
                       "thread-1");
             EXPECT_EQ(t.conversation.providerSessionID.get(), "thread-1");
             EXPECT_EQ(t.model->providerProgress.get()->phase, QuickAnswerProgressPhase::processing);
         }},
        {"accepted", QuickAnswerTurnEvent::turnAccepted("s", "t"), Stage::accepted, nullptr},
        // The first text moves the record to answering.
        {"delta", QuickAnswerTurnEvent::delta("piece"), Stage::answering,
         [](ProviderTurnRunnerTest& t, const Turn&) { EXPECT_EQ(t.model->answer.get(), "piece"); }},
        {"heartbeat records nothing", QuickAnswerTurnEvent::progress(QuickAnswerProgressEvent::heartbeat()),
         Stage::connecting, nullptr},
        {"phase records nothing",
         QuickAnswerTurnEvent::progress(QuickAnswerProgressEvent::phase(QuickAnswerProgressPhase::processing)),
         Stage::connecting, nullptr},
        {"tool", QuickAnswerTurnEvent::progress(QuickAnswerProgressEvent::tool("t1", QuickAnswerToolKind::search, {})),
         Stage::accepted,
         [](ProviderTurnRunnerTest& t, const Turn&) {
             EXPECT_EQ(t.model->providerProgress.get()->activities.size(), 1);
         }},
        {"rerouted", QuickAnswerTurnEvent::rerouted("model-b"), Stage::connecting,
         [](ProviderTurnRunnerTest&, const Turn& turn) {
             EXPECT_EQ(turn.attribution->selection,
                       (QuickAnswerModelSelection{QuickAnswerProviderID::codex, "model-b", "model-b", "low"}));
             EXPECT_EQ(turn.attribution->reroutedFromModelID, "model-a");
         }},
        {"approval", QuickAnswerTurnEvent::approvalRequested(approval), Stage::waitingForApproval,
         [approval](ProviderTurnRunnerTest& t, const Turn&) {
             EXPECT_EQ(t.seenApprovals, QList<QuickAnswerApprovalRequest>{approval});
             EXPECT_TRUE(t.model->codexApprovalQueue.isEmpty()) << "the finished run leaves none pending";
         }},
        {"completion alone", QuickAnswerTurnEvent::completed("whole"), Stage::answering,
         [](ProviderTurnRunnerTest& t, const Turn&) { EXPECT_EQ(t.model->answer.get(), "whole"); }},
        {"submission", QuickAnswerTurnEvent::submissionStarted(), Stage::submitting, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        seenApprovals.clear();
        model->pendingCodexApproval.subscribe(model.get(), [this](const std::optional<QuickAnswerApprovalRequest>& r) {
            if (r) seenApprovals.append(*r);
        });
        bridge->queueTurn({c.event});
        const std::shared_ptr<Turn> turn = runToEnd(inputs());
        ASSERT_FALSE(turn->error);
        ASSERT_TRUE(turn->attribution);
        EXPECT_EQ(stage(), c.stage);
        EXPECT_EQ(model->providerProgress.get()->outcome, QuickAnswerProgressOutcome::completed);
        EXPECT_FALSE(model->cancelProviderTurn);
        EXPECT_TRUE(model->isStreaming.get()) << "ending the stream is the caller's";
        if (c.check) c.check(*this, *turn);
    }

    fresh();
    bridge->queueTurn(
        {QuickAnswerTurnEvent::delta("a"), QuickAnswerTurnEvent::delta("b"), QuickAnswerTurnEvent::completed("ab")});
    runToEnd(inputs());
    EXPECT_EQ(model->answer.get(), "ab") << "a completion after deltas adds nothing";
}

TEST_F(ProviderTurnRunnerTest, AResumedTurnTellsTheConversationItsSessionOnce) {
    QuickAnswerConversationBindingStore::record("thread-old", {"conv-1"}, QuickAnswerApprovalMode{"auto"},
                                                QuickAnswerProviderID::codex, std::nullopt, std::nullopt, std::nullopt,
                                                UserDefaults::standard());
    int told = 0;
    conversation.providerSessionID.subscribe(&conversation, [&](const std::optional<QString>&) { ++told; });
    bridge->queueTurn({QuickAnswerTurnEvent::delta("a"), QuickAnswerTurnEvent::delta("b")});
    runToEnd(inputs(), true);
    EXPECT_EQ(conversation.providerSessionID.get(), "thread-old");
    EXPECT_EQ(told, 1);
}

TEST_F(ProviderTurnRunnerTest, TheUsersStopDropsLaterEventsAndEndsCancelled) {
    bridge->queueTurn({QuickAnswerTurnEvent::delta("a"), Bridge::Delay{std::chrono::seconds(5)},
                       QuickAnswerTurnEvent::delta("b"), QuickAnswerTurnEvent::completed("ab")});
    auto turn = start(inputs());
    ASSERT_TRUE(test::waitUntil([&] { return model->answer.get() == "a"; }));
    model->stop();
    EXPECT_TRUE(model->providerProgress.get()->isCancelling());
    manualClock().advance(std::chrono::seconds(5));
    ASSERT_TRUE(test::waitUntil([&] { return turn->ended; }));
    EXPECT_TRUE(throws<CancellationError>(turn->error));
    EXPECT_EQ(model->answer.get(), "a");
    EXPECT_EQ(model->providerProgress.get()->outcome, QuickAnswerProgressOutcome::cancelled);
    EXPECT_EQ(bridge->cancelledConversations, QStringList{"conv-1"}) << "once, by the stop";
    EXPECT_TRUE(bridge->abandonedConversations.isEmpty()) << "a stop is not an abandoned stream";
}

TEST_F(ProviderTurnRunnerTest, ATurnWhoseStreamModelIsTakenEndsCancelledAndStopsOnlyItsOwnAgentTurn) {
    // The agent goes on working after its second delta.
    const Bridge::Script slow{QuickAnswerTurnEvent::delta("a"), Bridge::Delay{std::chrono::seconds(5)},
                              QuickAnswerTurnEvent::delta("b"), Bridge::Delay{std::chrono::seconds(60)}};
    // Another turn (not of this conversation's agent) takes the stream model.
    bridge->queueTurn(slow);
    auto replaced = start(inputs());
    ASSERT_TRUE(test::waitUntil([&] { return model->answer.get() == "a"; }));
    const QuickAnswerProgress other = QuickAnswerProgress::start(QuickAnswerProviderID::cursor, Clock::shared().now());
    model->providerProgress.set(other);
    manualClock().advance(std::chrono::seconds(5));
    ASSERT_TRUE(test::waitUntil([&] { return replaced->ended; }));
    EXPECT_TRUE(throws<CancellationError>(replaced->error));
    EXPECT_EQ(*model->providerProgress.get(), other) << "the newer run is left alone";
    EXPECT_EQ(model->answer.get(), "a");
    ASSERT_TRUE(test::waitUntil([&] { return bridge->runningTurns() == 0; }));
    EXPECT_EQ(bridge->cancelledConversations, QStringList{"conv-1"});
    EXPECT_EQ(bridge->abandonedConversations, QStringList{"conv-1"}) << "the bridge learns the stream was given up";

    // A newer turn of the same conversation on the same bridge: the agent keeps answering it.
    fresh();
    bridge->queueTurn(slow);
    bridge->queueTurn({QuickAnswerTurnEvent::delta("new"), QuickAnswerTurnEvent::completed("new")});
    auto older = start(inputs());
    ASSERT_TRUE(test::waitUntil([&] { return model->answer.get() == "a"; }));
    model->answer.set(QString());
    auto newer = start(inputs());
    ASSERT_TRUE(test::waitUntil([&] { return newer->ended; }));
    manualClock().advance(std::chrono::seconds(5));
    ASSERT_TRUE(test::waitUntil([&] { return older->ended; }));
    EXPECT_TRUE(throws<CancellationError>(older->error));
    EXPECT_FALSE(newer->error);
    EXPECT_EQ(model->providerProgress.get()->outcome, QuickAnswerProgressOutcome::completed);
    EXPECT_EQ(bridge->cancelledConversations, QStringList{"conv-1"}) << "no second cancel";
}

TEST_F(ProviderTurnRunnerTest, AProviderErrorClosesTheRunAsFailedAndReachesTheCaller) {
    bridge->queueTurn({QuickAnswerTurnEvent::delta("a"),
                       Bridge::Fail{std::make_exception_ptr(
                           QuickAnswerProviderRuntimeError::providerDisabled(QuickAnswerProviderID::codex))}});
    const std::shared_ptr<Turn> turn = runToEnd(inputs());
    EXPECT_TRUE(throws<QuickAnswerProviderRuntimeError>(turn->error));
    EXPECT_EQ(model->providerProgress.get()->outcome, QuickAnswerProgressOutcome::failed);
    EXPECT_TRUE(bridge->cancelledConversations.isEmpty());
}

} // namespace
