#include "delivery/DictalineTurnDeliverySession.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(DictalineTurnDeliverySession, EachTurnRaisesTheGenerationAndEveryStateItsSequence) {
    DictalineTurnDeliverySession session(900);
    EXPECT_EQ(session.state.get(), DictalineTurnDeliverySession::initialState());
    const DictalineTurnID first = session.beginTurn("A");
    const DictalineTurnID second = session.beginTurn("B");
    EXPECT_EQ(first, (DictalineTurnID{QStringLiteral("A"), 1}));
    EXPECT_EQ(second, (DictalineTurnID{QStringLiteral("B"), 2}));
    EXPECT_EQ(session.state.get().sequence, 2u);

    session.retireTurn(first, DictalineTurnDeliverySession::RetireReason::cancelled); // not current
    EXPECT_EQ(session.state.get().phase, DictalineTurnDeliverySession::Phase::processing);
    session.retireTurn(second, DictalineTurnDeliverySession::RetireReason::cancelled);
    EXPECT_EQ(session.state.get().phase, DictalineTurnDeliverySession::Phase::retired);
    EXPECT_EQ(session.state.get().sequence, 3u);
}

} // namespace
} // namespace ostrel

namespace ostrel {
namespace {

using Claim = DictalineTurnDeliverySession::Claim;

TEST(DictalineTurnDeliverySession, AResultClaimsItsTurnOnceAndOnlyItsOwn) {
    DictalineTurnDeliverySession session(900);
    // No turn yet: one is begun for the result.
    const Claim first = session.claimResult(QStringLiteral("A"), std::nullopt);
    ASSERT_EQ(first.kind, Claim::Kind::claimed);
    EXPECT_EQ(first.turn->sessionID, QStringLiteral("A"));
    EXPECT_EQ(session.claimResult(QStringLiteral("A"), first.turn->generation).kind, Claim::Kind::duplicate);

    const DictalineTurnID b = session.beginTurn(QStringLiteral("B"));
    QStringList lines;
    DictalineTurnDeliverySession::Dependencies deps;
    deps.log = [&](const QString& line) { lines << line; };
    session.setDependencies(deps);
    EXPECT_EQ(session.claimResult(QStringLiteral("A"), std::nullopt).kind, Claim::Kind::stale);
    EXPECT_EQ(session.claimResult(std::nullopt, std::nullopt).kind, Claim::Kind::stale);
    EXPECT_EQ(session.claimResult(QStringLiteral("B"), b.generation + 1).kind, Claim::Kind::stale);
    EXPECT_EQ(lines.size(), 1);
    EXPECT_EQ(session.claimResult(QStringLiteral("B"), b.generation).turn, b);
}

TEST(DictalineTurnDeliverySession, ARetainedResultIsDeliveredOnceOrGivenBack) {
    DictalineTurnDeliverySession session(900);
    QStringList effects;
    std::function<void()> expire;
    DictalineTurnDeliverySession::Dependencies deps;
    deps.dispatch = [&](const QString& text, const QList<QUrl>&, const FocusSnapshot& to) {
        effects << "dispatch " + text + " to " + to.targetAppBundleID;
        return DictalineInjectionDispatch{};
    };
    deps.settle = [&](const DictalineDeliveryReport&) {
        effects << "settle";
        return QStringLiteral("text_only");
    };
    deps.releaseHeldResult = [&](const DictalinePreparedTurnResult& r) { effects << "released " + r.displayText; };
    deps.scheduleExpiry = [&](double seconds, std::function<void()> action) -> std::function<void()> {
        effects << QStringLiteral("expiry %1").arg(seconds);
        expire = action;
        return [] {};
    };
    session.setDependencies(deps);
    const DictalineTurnID turn = session.beginTurn(QStringLiteral("S"));
    DictalinePreparedTurnResult result;
    result.turn = turn;
    result.displayText = result.composedText = QStringLiteral("words");
    DictalinePreparedTurnResult stale = result;
    stale.turn.generation += 1;
    EXPECT_FALSE(session.dropStaleOrDuplicateResult(stale));
    EXPECT_TRUE(session.dropStaleOrDuplicateResult(result));
    EXPECT_FALSE(session.dropStaleOrDuplicateResult(result)); // a duplicate
    EXPECT_EQ(session.decidePendingIntent(turn), DictalineTurnDeliverySession::PendingDecision::deliverNow);
    EXPECT_TRUE(session.deliverAutomatically(turn, FocusSnapshot{"E", "com.e", true, "ax"}));
    EXPECT_FALSE(session.deliverAutomatically(turn, FocusSnapshot{"E", "com.e", true, "ax"}));
    EXPECT_EQ(session.decidePendingIntent(turn), DictalineTurnDeliverySession::PendingDecision::notApplicable);
    EXPECT_TRUE(session.recordOutcome(turn, QStringLiteral("text_only")));
    EXPECT_EQ(session.state.get().phase, DictalineTurnDeliverySession::Phase::retained);
    expire(); // a delivered result just goes
    EXPECT_EQ(effects, (QStringList{"expiry 900", "dispatch words to com.e", "settle"}));

    // Held for the island and given up: handed back once.
    effects.clear();
    const DictalineTurnID held = session.beginTurn(QStringLiteral("T"));
    result.turn = held;
    ASSERT_TRUE(session.dropStaleOrDuplicateResult(result));
    session.setTargetSelectionOpen(true);
    EXPECT_EQ(session.decidePendingIntent(held), DictalineTurnDeliverySession::PendingDecision::hold);
    session.cancelTargetSelection();
    session.cancelTargetSelection();
    EXPECT_EQ(effects, (QStringList{"expiry 900", "released words"}));
    EXPECT_FALSE(session.recordOutcome(turn, QStringLiteral("text_only"))); // not the current turn
}

} // namespace
} // namespace ostrel
