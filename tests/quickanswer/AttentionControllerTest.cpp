// The attention controller's turn lifecycle and conversation on the simulated desktop.

#include "quickanswer/QuickAnswerAttentionController.h"

#include "runtime/ServiceRegistry.h"
#include "support/runtime/TestSupport.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(AttentionControllerHistoryTest, OnlyTheNewestTwelveMessagesAreKept) {
    QuickAnswerAttentionController controller;
    for (int i = 1; i <= 7; ++i)
        controller.appendHistoryExchange(QStringLiteral("q%1").arg(i), QStringLiteral("a%1").arg(i));
    ASSERT_EQ(controller.history.size(), 12);
    EXPECT_EQ(controller.history.first().role, "user");
    EXPECT_EQ(controller.history.first().content, "q2");
    EXPECT_EQ(controller.history.last().content, "a7");

    // A longer restored history is trimmed at the next exchange, to its newest 12.
    controller.history.prepend(QAAttentionHistoryMessage{"assistant", "older"});
    controller.appendHistoryExchange("q8", "a8");
    ASSERT_EQ(controller.history.size(), 12);
    EXPECT_EQ(controller.history.first().content, "q3");
}

} // namespace
} // namespace ostrel
