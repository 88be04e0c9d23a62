// The text a failed Quick Answer shows for its error.

#include "foundation/Loc.h"
#include "foundation/UserFacingError.h"
#include "providers/CursorAgentSupport.h"
#include "providers/QuickAnswerRouteBlockedError.h"
#include "recording/RecordingStateManager.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace ostrel {
namespace {

TEST(QuickAnswerFailureMessage, AProviderSpeaksForItselfThenTheMappedErrorThenTheFallback) {
    const Loc& loc = Loc::shared();
    const MappedUserFacingError offline(UserFacingError(UserFacingError::Kind::networkUnreachable));
    const MappedUserFacingError expired(UserFacingError(UserFacingError::Kind::micUnavailable));
    const auto message = [](const std::optional<MappedUserFacingError>& mapped, auto error) {
        return RecordingStateManager::quickAnswerFailureMessage(mapped, std::make_exception_ptr(error));
    };

    const CursorACPError cursor = CursorACPError::of(CursorACPError::Kind::notInstalled);
    EXPECT_EQ(message(offline, cursor), cursor.localizedDescription()) << "never through the mapped error";
    const QuickAnswerRouteBlock block = QuickAnswerRouteBlock::providerNotConfigured(QuickAnswerProviderID::claudeCode);
    EXPECT_EQ(message(std::nullopt, QuickAnswerRouteBlockedError(block)), block.islandText());
    // Every block is told with its provider filled in, never with the bare "{provider}".
    using Block = QuickAnswerRouteBlock;
    for (const Block& b :
         {Block::providerDisabled(QuickAnswerProviderID::cursor), Block::conversationBusy(QuickAnswerProviderID::codex),
          Block::writerHeld(QuickAnswerProviderID::codex), Block::conversationUnavailable()}) {
        const QString shown = message(offline, QuickAnswerRouteBlockedError(b));
        EXPECT_EQ(shown, b.islandText());
        EXPECT_FALSE(shown.contains(QStringLiteral("{provider}"))) << shown.toStdString();
        EXPECT_EQ(QuickAnswerRouteBlockedError(b).localizedDescription(), shown);
    }

    const std::runtime_error plain("socket closed");
    ASSERT_TRUE(offline.error.messageText(std::nullopt, loc));
    EXPECT_EQ(message(offline, plain),
              loc.t(offline.error.titleKey()) + "\n\n" + *offline.error.messageText(std::nullopt, loc));
    ASSERT_FALSE(expired.error.messageText(std::nullopt, loc));
    EXPECT_EQ(message(expired, plain), loc.t(expired.error.titleKey())) << "no trailing blank line";
    EXPECT_EQ(message(std::nullopt, plain), QStringLiteral("QuickAnswer failed. Please try again.\n\nsocket closed"));
}

} // namespace
} // namespace ostrel
