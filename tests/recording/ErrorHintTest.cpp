#include "recording/RecordingTestSupport.h"

#include "runtime/NotificationCenter.h"

namespace ostrel {
namespace {

class ErrorHintTest : public test::RecordingFixture {
protected:
    ErrorPresentation hint(std::optional<ErrorButton> button) {
        return ErrorPresentation{MappedUserFacingError(UserFacingError(UserFacingError::Kind::requestTimeout)),
                                 ErrorSurface::dictaline, std::move(button), std::nullopt, std::nullopt};
    }
};

TEST_F(ErrorHintTest, ARefusedMicrophoneIsReportedOnceAfterItsHint) {
    manager->handleMicrophoneAccessResult(false);
    ASSERT_TRUE(widgets.errorHint());
    const QList<TelemetryEvent> events = telemetry->events(QStringLiteral("user_facing_error"));
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].level, TelemetryLevel::info);
    EXPECT_EQ(events[0].tags,
              (QMap<QString, QString>{
                  {"reason", "mic_permission_denied"}, {"severity", "error"}, {"surface", "recording_start"}}));
}

TEST_F(ErrorHintTest, ButtonsHideTheHintBeforeTheyAct) {
    EXPECT_FALSE(manager->errorButton(ErrorActionKind::retry(), nullptr));
    EXPECT_FALSE(manager->errorButton(std::nullopt, [] {}));

    bool hintShownDuringRetry = true;
    int retries = 0;
    auto retry = manager->errorButton(ErrorActionKind::retry(), [&] {
        hintShownDuringRetry = widgets.errorHint().has_value();
        ++retries;
    });
    ASSERT_TRUE(retry);
    widgets.showErrorHint(hint(retry));
    retry->handler();
    EXPECT_EQ(retries, 1);
    EXPECT_FALSE(hintShownDuringRetry);

    QVariantMap navigation;
    QObject observer;
    NotificationCenter::defaultCenter().addObserver(QStringLiteral("OstrelNavigateToPage"), &observer,
                                                    [&](const Notification& n) { navigation = n.userInfo; });
    auto signIn = manager->errorButton(ErrorActionKind::signIn(), nullptr);
    ASSERT_TRUE(signIn);
    widgets.showErrorHint(hint(signIn));
    signIn->handler();
    EXPECT_FALSE(widgets.errorHint());
    EXPECT_EQ(navigation.value(QStringLiteral("page")).toString(), "account");

    auto dismiss = manager->errorButton(ErrorActionKind::dismiss(), nullptr);
    ASSERT_TRUE(dismiss);
    widgets.showErrorHint(hint(dismiss));
    dismiss->handler();
    EXPECT_FALSE(widgets.errorHint());
}

} // namespace
} // namespace ostrel
