// The permission record on the simulated desktop: each permission granted and denied, changes
// seen by the 1.5 s poll, the poll shared by its owners, and the requests.

#include "foundation/PermissionManager.h"

#include "platform/Platform.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "support/runtime/TestSupport.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

class PermissionManagerTest : public ::testing::Test {
protected:
    SimDesktop& desktop() { return *ServiceRegistry::instance().get<SimDesktop>(); }
    void advance(double s) { dynamic_cast<ManualClock&>(Clock::shared()).advance(Clock::fromSeconds(s)); }
    void grantAll() {
        desktop().setTrusted(true);
        desktop().setMicrophoneAuthorization(AuthorizationStatus::authorized);
        desktop().setDefaultInputDevice(QStringLiteral("Built-in Microphone"));
        desktop().setScreenRecordingAllowed(true);
        desktop().setTapCreationAllowed(true);
    }
    struct Flags {
        bool ax, mic, screen, input;
        friend bool operator==(const Flags&, const Flags&) = default;
    };
    static Flags flags(const PermissionManager& m) {
        return {m.accessibilityGranted.get(), m.microphoneGranted.get(), m.screenRecordingGranted.get(),
                m.inputMonitoringGranted.get()};
    }
};

TEST_F(PermissionManagerTest, EachPermissionFollowsTheDesktop) {
    grantAll();
    PermissionManager manager;
    EXPECT_EQ(flags(manager), (Flags{true, true, true, true}));
    EXPECT_TRUE(manager.allGranted());

    const std::vector<std::pair<std::function<void()>, Flags>> cases{
        // Without accessibility no key tap is tried, whatever input monitoring would say.
        {[&] { desktop().setTrusted(false); }, {false, true, true, false}},
        {[&] { desktop().setMicrophoneAuthorization(AuthorizationStatus::notDetermined); }, {true, false, true, true}},
        {[&] { desktop().setMicrophoneAuthorization(AuthorizationStatus::denied); }, {true, false, true, true}},
        // Authorised but nothing to record from.
        {[&] { desktop().setDefaultInputDevice(std::nullopt); }, {true, false, true, true}},
        {[&] { desktop().setScreenRecordingAllowed(false); }, {true, true, false, true}},
        {[&] { desktop().setTapCreationAllowed(false); }, {true, true, true, false}},
    };
    for (const auto& [deny, expected] : cases) {
        grantAll();
        deny();
        manager.refresh();
        EXPECT_EQ(flags(manager), expected);
        EXPECT_FALSE(manager.allGranted());
    }
}

TEST_F(PermissionManagerTest, ThePollSeesChangesWhileAnyOwnerHoldsIt) {
    grantAll();
    desktop().setTrusted(false);
    PermissionManager manager;
    int notices = 0;
    QObject::connect(&manager, &ObservableObject::changed, [&] { ++notices; });
    int onboarding = 0, guide = 0;
    manager.startPolling(&onboarding);
    manager.startPolling(&onboarding);
    manager.startPolling(&guide);
    EXPECT_EQ(manager.pollOwnerCount(), 2);

    desktop().setTrusted(true);
    advance(1.4);
    drainMain();
    EXPECT_FALSE(manager.accessibilityGranted.get());
    advance(0.1);
    drainMain();
    EXPECT_TRUE(manager.accessibilityGranted.get());
    EXPECT_TRUE(manager.inputMonitoringGranted.get());
    // Checks that find nothing new tell nobody; a change is told once for each flag it moves.
    notices = 0;
    advance(3.0);
    drainMain();
    EXPECT_EQ(notices, 0);
    desktop().setScreenRecordingAllowed(false);
    advance(1.5);
    drainMain();
    EXPECT_EQ(notices, 1);
    EXPECT_FALSE(manager.screenRecordingGranted.get());
    desktop().setScreenRecordingAllowed(true);
    advance(1.5);
    drainMain();

    manager.stopPolling(&onboarding);
    EXPECT_TRUE(manager.isPolling());
    manager.stopPolling(&guide);
    EXPECT_FALSE(manager.isPolling());
    manager.stopPolling(&guide); // not polling: nothing happens
    desktop().setTrusted(false);
    advance(3.0);
    drainMain();
    EXPECT_TRUE(manager.accessibilityGranted.get());
}

TEST_F(PermissionManagerTest, RequestsAnswerOnTheMainThreadAndChangeOnlyTheirFlag) {
    grantAll();
    desktop().setMicrophoneAuthorization(AuthorizationStatus::notDetermined);
    desktop().setTrusted(false);
    PermissionManager manager;
    EXPECT_FALSE(manager.microphoneGranted.get());
    desktop().setMicrophoneRequestAnswer(true);
    std::optional<bool> answer;
    manager.requestMicrophone([&](bool granted) { answer = granted; });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);
    EXPECT_TRUE(manager.microphoneGranted.get());

    manager.requestAccessibility();
    EXPECT_FALSE(manager.accessibilityGranted.get()); // the next refresh picks an answer up
    EXPECT_TRUE(manager.openMicrophoneSettings());
    EXPECT_TRUE(manager.openInputMonitoringSettings());
    const QList<QUrl> opened = desktop().openedURLs();
    ASSERT_GE(opened.size(), 2);
    EXPECT_TRUE(opened.back().toString().endsWith(QStringLiteral("Privacy_ListenEvent")));
}

} // namespace
} // namespace ostrel::test
