#include "recording/RecordingTestSupport.h"

#include "runtime/Bundle.h"
#include "runtime/NotificationCenter.h"
#include "ui/mainwindow/SidebarPage.h"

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
    EXPECT_EQ(requestedPage(navigation), SidebarPage::account);

    auto dismiss = manager->errorButton(ErrorActionKind::dismiss(), nullptr);
    ASSERT_TRUE(dismiss);
    widgets.showErrorHint(hint(dismiss));
    dismiss->handler();
    EXPECT_FALSE(widgets.errorHint());
}

class PageOpener : public MainWindowOpening {
public:
    void openMainWindow(SidebarPage page) override { pages << page; }
    QList<SidebarPage> pages;
};

TEST_F(ErrorHintTest, SignInBringsTheMainWindowUpOnTheAccountPage) {
    const qint64 own = desktop().launch(Bundle::main().bundleIdentifier(), "Ostrel", false);
    desktop().launch("com.example.editor", "Editor", true);
    desktop().workspace().setActivationPolicy(ActivationPolicy::accessory);
    QStringList posted;
    QObject observer;
    NotificationCenter::defaultCenter().addObserver(OstrelNavigateToPage, &observer, [&](const Notification& n) {
        if (const auto page = requestedPage(n.userInfo)) posted << toString(*page);
    });

    // Another host's windows: this application comes forward and asks for the page.
    auto signIn = manager->errorButton(ErrorActionKind::signIn(), nullptr);
    ASSERT_TRUE(signIn);
    widgets.showErrorHint(hint(signIn));
    signIn->handler();
    EXPECT_FALSE(widgets.errorHint());
    EXPECT_EQ(posted, QStringList({"account"}));
    ASSERT_TRUE(desktop().frontmost());
    EXPECT_EQ(desktop().frontmost()->processIdentifier, own);
    EXPECT_EQ(desktop().workspace().activationPolicy(), ActivationPolicy::regular);

    // The application's own opener shows the page itself; nothing is posted.
    auto opener = std::make_shared<PageOpener>();
    ServiceRegistry::instance().install<MainWindowOpening>(opener);
    manager->openMainWindow(SidebarPage::gettingStarted);
    manager->errorButton(ErrorActionKind::signIn(), nullptr)->handler();
    EXPECT_EQ(opener->pages, QList<SidebarPage>({SidebarPage::gettingStarted, SidebarPage::account}));
    EXPECT_EQ(posted, QStringList({"account"}));
}

} // namespace
} // namespace ostrel
