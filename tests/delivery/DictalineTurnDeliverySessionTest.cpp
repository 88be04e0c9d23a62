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
