// The scripted bridge the provider tests drive: events in order, approvals, delays, failures
// and cancellation end the stream as a real bridge's would.

#include "support/providers/FakeProviderBridge.h"
#include "runtime/Clock.h"
#include "support/runtime/TestSupport.h"

#include <gtest/gtest.h>

using namespace ostrel;
using Bridge = test::FakeProviderBridge;

namespace {

struct Collected {
    QList<QuickAnswerTurnEvent> events;
    std::exception_ptr error;
    bool ended = false;
};

std::shared_ptr<Collected> collect(QuickAnswerTurnStream stream) {
    auto out = std::make_shared<Collected>();
    spawn([stream, out]() -> QCoro::Task<void> {
        try {
            while (true) {
                auto next = stream.next();
                std::optional<QuickAnswerTurnEvent> event = co_await std::move(next);
                if (!event) break;
                out->events.append(*event);
            }
        } catch (...) {
            out->error = std::current_exception();
        }
        out->ended = true;
    });
    return out;
}

ManualClock& manualClock() { return static_cast<ManualClock&>(Clock::shared()); }

} // namespace

TEST(FakeProviderBridge, PlaysItsScriptWithApprovalsAndDelays) {
    Bridge bridge(QuickAnswerProviderID::claudeCode);
    const QuickAnswerApprovalRequest request{"ap1", QuickAnswerApprovalKind::command, std::nullopt,
                                             QStringLiteral("ls")};
    bridge.queueTurn({QuickAnswerTurnEvent::threadStarted("s1"), Bridge::AwaitApproval{request},
                      Bridge::Delay{std::chrono::seconds(2)}, QuickAnswerTurnEvent::delta("hi"),
                      QuickAnswerTurnEvent::completed("hi")});
    QuickAnswerProviderTurnRequest turn;
    turn.conversationID = QStringLiteral("c");
    const auto got = collect(bridge.startTurn(turn));
    test::drainMain();
    EXPECT_EQ(got->events, (QList<QuickAnswerTurnEvent>{QuickAnswerTurnEvent::threadStarted("s1"),
                                                        QuickAnswerTurnEvent::approvalRequested(request)}));
    bridge.resolveApproval("ap1", QuickAnswerApprovalDecision::allowOnce);
    manualClock().advance(std::chrono::milliseconds(10));
    manualClock().advance(std::chrono::milliseconds(1900));
    EXPECT_EQ(got->events.size(), 2) << "still waiting out the delay";
    manualClock().advance(std::chrono::milliseconds(200));
    test::drainMain();
    EXPECT_TRUE(got->ended);
    EXPECT_FALSE(got->error);
    EXPECT_EQ(got->events.last(), QuickAnswerTurnEvent::completed("hi"));
    EXPECT_EQ(bridge.runningTurns(), 0);
    EXPECT_EQ(bridge.requests.size(), 1);
}

TEST(FakeProviderBridge, FailuresAndCancellationEndTheStreamWithAnError) {
    Bridge bridge;
    bridge.queueTurn({QuickAnswerTurnEvent::delta("a"),
                      Bridge::Fail{std::make_exception_ptr(
                          QuickAnswerProviderRuntimeError::providerDisabled(QuickAnswerProviderID::codex))}});
    bridge.queueTurn({Bridge::Delay{std::chrono::seconds(30)}, QuickAnswerTurnEvent::completed("late")});
    QuickAnswerProviderTurnRequest turn;
    turn.conversationID = QStringLiteral("c");
    const auto failed = collect(bridge.startTurn(turn));
    const auto cancelled = collect(bridge.startTurn(turn));
    test::drainMain();
    EXPECT_THROW(std::rethrow_exception(failed->error), QuickAnswerProviderRuntimeError);
    EXPECT_FALSE(cancelled->ended);
    bridge.cancelTurn("c");
    test::drainMain();
    EXPECT_TRUE(cancelled->ended);
    EXPECT_THROW(std::rethrow_exception(cancelled->error), CancellationError);
    EXPECT_TRUE(cancelled->events.isEmpty());
    EXPECT_EQ(bridge.cancelledConversations, QStringList{"c"});
}
