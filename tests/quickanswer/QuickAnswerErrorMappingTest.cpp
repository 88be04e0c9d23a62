#include "quickanswer/QuickAnswerErrorMapping.h"

#include "providers/QuickAnswerProviderBridging.h"
#include "providers/QuickAnswerRouteBlockedError.h"

#include <gtest/gtest.h>

using namespace ostrel;

TEST(QuickAnswerErrorMapping, BlockedRoutesAndDisabledProvidersAreNotShownAsErrors) {
    const auto blocked = std::make_exception_ptr(QuickAnswerRouteBlockedError({}));
    const auto disabled =
        std::make_exception_ptr(QuickAnswerProviderRuntimeError::providerDisabled(QuickAnswerProviderID::codex));
    EXPECT_EQ(MappedUserFacingError::fromError(blocked)->error.kind(), UserFacingError::Kind::unexpected)
        << "without the mappers they are unknown errors";

    registerQuickAnswerErrorMappers();
    EXPECT_FALSE(MappedUserFacingError::fromError(blocked));
    EXPECT_FALSE(MappedUserFacingError::fromError(disabled));
    EXPECT_EQ(MappedUserFacingError::fromError(std::make_exception_ptr(std::runtime_error("x")))->error.kind(),
              UserFacingError::Kind::unexpected);
}
