// The conversation store: closing a session with its turns, turn handles and their stale calls,
// the prior-turn history and the session's material ledger.

#include "quickanswer/ConversationStore.h"

#include "quickanswer/QAStreamViewModel.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "runtime/Clock.h"
#include "runtime/UserDefaults.h"

#include "support/runtime/TestSupport.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Phase = QATurnHandle::Phase;
using State = QAConversationSession::State;

class ConversationStoreTest : public ::testing::Test {
protected:
    ConversationStore& store = ConversationStore::shared();
    QList<QString> endedSessions;

    void SetUp() override {
        store.endBackendSession = [this](const QString& id) { endedSessions.append(id); };
    }

    // A turn whose answer is still being prepared, shown in the conversation, with a stream task
    // that runs until cancelled.
    std::shared_ptr<QATurnHandle> beginShownTurn(QAConversationSession& session, const QString& turnID) {
        auto handle = session.beginTurn(turnID, QATurnHandle::Kind::live);
        auto stream = std::make_shared<QAStreamViewModel>();
        stream->preparationCanceller = [] {};
        QList<QuickAnswerConversationTurn> turns = session.viewModel->turns.get();
        turns.append({turnID, QStringLiteral("Q ") + turnID, stream, {}, std::nullopt});
        session.viewModel->turns.set(turns);
        handle->streamTask = spawn([](CancellationToken token) -> QCoro::Task<void> {
            co_await Clock::shared().sleep(std::chrono::hours(1), token);
        });
        test::drainMain();
        return handle;
    }
    static QATurnRecord record(const QString& turnID, const QString& answer) {
        return {turnID, QStringLiteral("Q ") + turnID, answer, {}, std::nullopt, std::nullopt};
    }
};

TEST_F(ConversationStoreTest, LookupsTrimTheIdAndRefuseABlankOne) {
    const auto session = store.openSession();
    EXPECT_EQ(store.openSession(), session); // the active one is reused
    EXPECT_NE(session->id, session->groupId);
    EXPECT_TRUE(session->viewModel->conversationAliases.contains(session->groupId));
    EXPECT_EQ(store.activeSession(session->id), session);
    EXPECT_EQ(store.activeSession(QStringLiteral("  ")), nullptr);
    EXPECT_EQ(store.activeSession(QLatin1Char(' ') + session->id + QStringLiteral("\n")), session);
    EXPECT_EQ(store.session(QStringLiteral("\t") + session->id + QLatin1Char(' ')), session);
    EXPECT_EQ(store.session(QStringLiteral("\n")), nullptr);
}

TEST_F(ConversationStoreTest, ClosingWithoutATurnInFlightFinalisesAtOnceAndNeverDrains) {
    const auto session = store.openSession();
    const auto done = session->beginTurn(QStringLiteral("t1"), QATurnHandle::Kind::live);
    done->finish(record(QStringLiteral("t1"), QStringLiteral("A1")));
    const auto cancelled = session->beginTurn(QStringLiteral("t2"), QATurnHandle::Kind::live);
    cancelled->cancel(false);
    ASSERT_FALSE(session->viewModel->isStreaming.get());

    store.closeSession(QStringLiteral("  "));
    store.closeSession(QStringLiteral("other"));
    EXPECT_EQ(store.active, session); // a blank or foreign id closes nothing

    store.closeSession(session->id, std::nullopt, true);
    EXPECT_EQ(session->state, State::closed);
    EXPECT_TRUE(session->turns.isEmpty());
    EXPECT_TRUE(store.draining.isEmpty());
    EXPECT_EQ(store.active, nullptr);
    EXPECT_FALSE(session->viewModel->isStreaming.get());
    EXPECT_EQ(endedSessions, QList<QString>{session->id});
    store.closeSession(session->id, std::nullopt, true); // no longer active: nothing
    EXPECT_EQ(endedSessions.size(), 1);
}

TEST_F(ConversationStoreTest, ClosingCancelsTheRunningTurnBeforeItReturns) {
    const auto session = store.openSession();
    const auto finished = session->beginTurn(QStringLiteral("t1"), QATurnHandle::Kind::live);
    finished->finish(record(QStringLiteral("t1"), QStringLiteral("A1")));
    const auto cancelled = session->beginTurn(QStringLiteral("t2"), QATurnHandle::Kind::live);
    cancelled->cancel(false);
    const auto running = beginShownTurn(*session, QStringLiteral("t3"));
    ASSERT_TRUE(session->viewModel->isStreaming.get());

    store.closeSession(session->id, std::nullopt, true);

    EXPECT_EQ(running->phase, Phase::cancelled);
    EXPECT_EQ(running->cancelPolicy, ConversationStore::CancelPolicy::cancel);
    EXPECT_TRUE(running->streamTask->isCancelled());
    EXPECT_EQ(finished->phase, Phase::finished);
    EXPECT_EQ(session->state, State::closed);
    EXPECT_TRUE(store.draining.isEmpty());
    EXPECT_FALSE(session->viewModel->isStreaming.get());
    const auto shown = session->viewModel->streamViewModel(QStringLiteral("t3"));
    EXPECT_EQ(shown->answer.get(), QStringLiteral("Stopped"));
    EXPECT_FALSE(shown->isStreaming.get());
    EXPECT_EQ(endedSessions, QList<QString>{session->id});

    // A finish arriving after the cancel changes nothing.
    running->finish(record(QStringLiteral("t3"), QStringLiteral("late")));
    EXPECT_EQ(running->phase, Phase::cancelled);
    EXPECT_EQ(session->history.entries.size(), 1);
    EXPECT_EQ(endedSessions.size(), 1);
}

TEST_F(ConversationStoreTest, WithCloseCancelsOffTheTurnFinishesWhileTheSessionDrains) {
    UserDefaults::standard().setBool(QStringLiteral("settings.beta.qaCloseCancelsStream"), false);
    const auto session = store.openSession();
    const auto running = beginShownTurn(*session, QStringLiteral("t1"));

    store.closeSession(session->id, std::nullopt, true);

    EXPECT_EQ(running->phase, Phase::capturing);
    EXPECT_EQ(running->cancelPolicy, ConversationStore::CancelPolicy::detach);
    EXPECT_FALSE(running->streamTask->isCancelled());
    EXPECT_EQ(session->state, State::closing);
    EXPECT_EQ(store.active, nullptr);
    EXPECT_EQ(store.session(session->id), session);
    EXPECT_EQ(running->activeSession(), nullptr);
    EXPECT_EQ(running->owningSession(), session);
    EXPECT_THROW(session->beginTurn(QStringLiteral("t2"), QATurnHandle::Kind::live), QAConversationError);
    EXPECT_TRUE(endedSessions.isEmpty());

    running->phase = Phase::streaming;
    running->finish(record(QStringLiteral("t1"), QStringLiteral("The answer")));

    EXPECT_EQ(session->state, State::closed);
    EXPECT_TRUE(store.draining.isEmpty());
    EXPECT_EQ(session->viewModel->streamViewModel(QStringLiteral("t1"))->answer.get(), QStringLiteral("The answer"));
    ASSERT_EQ(session->history.entries.size(), 1);
    EXPECT_EQ(session->history.entries[0].answer, QStringLiteral("The answer"));
    EXPECT_EQ(endedSessions, QList<QString>{session->id});
    running->fail(); // the session is closed: ignored
    EXPECT_EQ(running->phase, Phase::finished);
    EXPECT_EQ(endedSessions.size(), 1);
    // The stand-in stream never ends by itself.
    if (running->streamTask) running->streamTask->cancel();
    test::drainMain();
}

TEST_F(ConversationStoreTest, BeginTurnChecksTheIdThenTheStateThenTheRunningTurn) {
    const auto session = store.openSession();
    const auto first = session->beginTurn(QStringLiteral("t1"), QATurnHandle::Kind::live);
    EXPECT_EQ(first->sessionID, session->id);
    EXPECT_EQ(first->groupID, session->groupId);
    const auto kindOf = [&](const QString& turnID) {
        try {
            session->beginTurn(turnID, QATurnHandle::Kind::live);
        } catch (const QAConversationError& e) {
            return std::optional(e.kind);
        }
        return std::optional<QAConversationError::Kind>();
    };
    EXPECT_EQ(kindOf(QStringLiteral("t2")), QAConversationError::Kind::turnInFlight);
    EXPECT_EQ(kindOf(QStringLiteral(" ")), QAConversationError::Kind::invalidTurnID);

    // A finished turn's id can be begun again and replaces its handle.
    first->finish(record(QStringLiteral("t1"), QStringLiteral("A")));
    const auto again = session->beginTurn(QStringLiteral("t1"), QATurnHandle::Kind::reanswer);
    EXPECT_NE(again, first);
    EXPECT_EQ(session->turns.value(QStringLiteral("t1")), again);
    first->fail(); // superseded: ignored
    EXPECT_EQ(first->phase, Phase::finished);
    again->cancel(true); // detached: still running
    EXPECT_EQ(again->phase, Phase::capturing);

    session->state = State::closing;
    EXPECT_EQ(kindOf(QStringLiteral("t9")), QAConversationError::Kind::sessionClosed);
    session->state = State::closed;
    EXPECT_EQ(kindOf(QString()), QAConversationError::Kind::invalidTurnID);
}

TEST_F(ConversationStoreTest, HistoryKeepsTheLastSixTurnsAndPairsMessages) {
    ConversationHistory history;
    for (int i = 1; i <= 7; ++i)
        history.upsert(QString::number(i), QStringLiteral("q%1").arg(i), i == 7 ? QString() : QStringLiteral("a"));
    ASSERT_EQ(history.entries.size(), 6);
    EXPECT_EQ(history.entries.first().turnID, QStringLiteral("2"));
    history.upsert(QStringLiteral("4"), QStringLiteral("q4 edited"), QStringLiteral("a4"));
    EXPECT_EQ(history.entries[2].question, QStringLiteral("q4 edited"));
    const QList<QAAttentionHistoryMessage> messages = history.providerMessages();
    EXPECT_EQ(messages.size(), 11); // the last entry has no answer
    EXPECT_EQ(messages.last().role, QStringLiteral("user"));

    history.replace({{QStringLiteral("assistant"), QStringLiteral("orphan")},
                     {QStringLiteral("user"), QStringLiteral("u1")},
                     {QStringLiteral("user"), QStringLiteral("u2")},
                     {QStringLiteral("assistant"), QStringLiteral("r2")}});
    ASSERT_EQ(history.entries.size(), 2);
    EXPECT_EQ(history.entries[0].question, QStringLiteral("u1"));
    EXPECT_EQ(history.entries[0].answer, QString());
    EXPECT_EQ(history.entries[1].question, QStringLiteral("u2"));
    EXPECT_EQ(history.entries[1].answer, QStringLiteral("r2"));
    EXPECT_NE(history.entries[0].turnID, history.entries[1].turnID);
}

TEST_F(ConversationStoreTest, LedgerMergesWithoutChangingAndThePinnedPaperStays) {
    SessionMaterialLedger ledger;
    ledger.record(QStringLiteral("a"));
    ledger.record(QStringLiteral("b"));
    ledger.record(QStringLiteral("a"));
    EXPECT_EQ(ledger.merged({QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("c")}),
              (QList<QString>{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(ledger.activeDLMaterialIds, (QList<QString>{QStringLiteral("a"), QStringLiteral("b")}));

    const auto session = store.openSession();
    EXPECT_FALSE(session->resolvePrimaryDocumentIdentity(std::nullopt, std::nullopt));
    EXPECT_FALSE(session->primaryDocumentIdentity);
    const ZoteroLaneIdentity x{1, QStringLiteral("X")}, y{2, QStringLiteral("Y")};
    EXPECT_EQ(session->resolvePrimaryDocumentIdentity(std::nullopt, x)->attachmentKey, QStringLiteral("X"));
    EXPECT_EQ(session->resolvePrimaryDocumentIdentity(y, std::nullopt)->attachmentKey, QStringLiteral("X"));
}

} // namespace
} // namespace ostrel
