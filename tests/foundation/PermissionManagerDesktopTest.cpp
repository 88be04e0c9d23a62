// The permission record over the real Linux services, on a private X server and accessibility
// bus: accessibility follows the bus's switch, and asking for it switches the bus on.

#include "foundation/PermissionManager.h"

#include "platform/Platform.h"
#include "platform/linux/AccessibilityBusStatus.h"
#include "support/platform/PrivateDesktopSession.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

TEST(PermissionManagerOnTheDesktopTest, AccessibilityFollowsTheBusSwitchAndTheRequestTurnsItOn) {
    const PrivateDesktopClients clients = PrivateDesktopClients::join();
    if (!clients.failure.empty()) GTEST_SKIP() << clients.failure;
    const std::shared_ptr<Platform> platform = Platform::makeLinux();
    PermissionManager manager(platform.get());
    EXPECT_TRUE(manager.accessibilityGranted.get());
    EXPECT_TRUE(manager.screenRecordingGranted.get()); // the display is there

    ASSERT_TRUE(AccessibilityBusStatus::setEnabled(false));
    manager.refresh();
    EXPECT_FALSE(manager.accessibilityGranted.get());
    EXPECT_FALSE(manager.inputMonitoringGranted.get()); // never without accessibility
    manager.requestAccessibility();
    EXPECT_FALSE(manager.accessibilityGranted.get()); // the next refresh sees the answer
    manager.refresh();
    EXPECT_TRUE(manager.accessibilityGranted.get());
    AccessibilityBusStatus::setEnabled(true);
}

} // namespace
} // namespace ostrel::test
