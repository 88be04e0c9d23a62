// The guide and feature video windows: their sizes, a fresh page per showing, and the guide's
// close handling that brings the main window forward on its Getting Started page once.

#include "app/AppWindows.h"
#include "foundation/Loc.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/ServiceRegistry.h"
#include "ui/guide/FeatureVideoDetailView.h"
#include "ui/guide/GettingStartedGuideView.h"

#include <QAbstractButton>
#include <QApplication>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace Qt::StringLiterals;

class RecordingOpener final : public MainWindowOpening {
public:
    QList<SidebarPage> pages;
    void openMainWindow(SidebarPage page) override { pages << page; }
};

class GuideWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Loc::shared().language = Loc::kEnglish;
        opener = std::make_shared<RecordingOpener>();
        ServiceRegistry::instance().install<MainWindowOpening>(opener);
    }
    // A closed window lets its pages go later: they go while the services they hold are still
    // this test's, not in the next test.
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    std::shared_ptr<RecordingOpener> opener;
};

TEST_F(GuideWindowsTest, TheGuideWindowIsSizedFromTheMainScreen) {
    struct Case {
        std::optional<QSize> frame;
        QSize expected;
    };
    for (const Case& c : {Case{QSize(1440, 875), QSize(1360, 835)}, Case{QSize(1200, 800), QSize(1160, 760)},
                          Case{std::nullopt, QSize(1320, 920)}, Case{QSize(2560, 1400), QSize(1360, 960)}})
        EXPECT_EQ(GettingStartedGuideWindowController::contentSize(c.frame), c.expected);
}

TEST_F(GuideWindowsTest, ClosingTheGuideEitherWayReturnsToGettingStartedOnce) {
    GettingStartedGuideWindowController controller;
    controller.show(GettingStartedGuideStep::voicePractice);
    ASSERT_NE(controller.guideView(), nullptr);
    controller.window()->close();
    QApplication::processEvents();
    EXPECT_EQ(opener->pages, QList<SidebarPage>{SidebarPage::gettingStarted});
    EXPECT_EQ(controller.guideView(), nullptr) << "the guide goes with its content view";

    controller.show(GettingStartedGuideStep::hotkeys);
    EXPECT_FALSE(controller.isHandlingClose());
    auto* close = controller.guideView()->findChild<QAbstractButton*>(u"guide.close"_s);
    ASSERT_NE(close, nullptr);
    close->click(); // the guide's own close runs the handling, then closes the window
    QApplication::processEvents();
    EXPECT_EQ(opener->pages, (QList<SidebarPage>{SidebarPage::gettingStarted, SidebarPage::gettingStarted}));
    EXPECT_FALSE(controller.window()->isVisible());
}

TEST_F(GuideWindowsTest, ShowingTheGuideAgainRestartsItAndKeepsTheUsersSize) {
    GettingStartedGuideWindowController controller;
    controller.show(GettingStartedGuideStep::hotkeys);
    controller.guideView()->skipCurrentStep();
    EXPECT_EQ(controller.guideView()->currentStep(), GettingStartedGuideStep::voicePractice);
    controller.window()->resize(1000, 700);
    Loc::shared().language = u"简体中文"_s;
    controller.show(GettingStartedGuideStep::hotkeys);
    QApplication::processEvents();
    EXPECT_EQ(controller.guideView()->currentStep(), GettingStartedGuideStep::hotkeys);
    EXPECT_EQ(controller.window()->findChildren<GettingStartedGuideView*>().size(), 1);
    EXPECT_EQ(controller.window()->size(), QSize(1000, 700));
    EXPECT_EQ(controller.window()->windowTitle(), Loc::shared().t(u"gettingStarted.guideWindowTitle"_s));
    EXPECT_NE(controller.window()->windowTitle(), u"Ostrel Guided Demo"_s);
    EXPECT_TRUE(opener->pages.isEmpty()) << "a reshowing is no close";
}

TEST_F(GuideWindowsTest, TheFeatureWindowIsResetAndFreshOnEveryShowing) {
    FeatureVideoDetailWindowController controller;
    controller.show(FeatureVideoType::promptBuilder);
    ASSERT_NE(controller.page(), nullptr);
    EXPECT_EQ(controller.window()->windowTitle(), u"Build rich prompts with voice and context"_s);
    controller.page()->walkthrough()->setCurrentStep(PromptBuilderWalkthroughStep::screenshot);
    controller.window()->resize(1400, 900);
    controller.window()->close();
    QApplication::processEvents();
    EXPECT_EQ(controller.page(), nullptr);
    EXPECT_TRUE(opener->pages.isEmpty()) << "the main window is not brought forward";

    controller.show(FeatureVideoType::promptBuilder);
    EXPECT_EQ(controller.window()->size(), FeatureVideoDetailWindowController::contentSize);
    EXPECT_EQ(controller.window()->minimumSize(), FeatureVideoDetailWindowController::contentSize);
    EXPECT_EQ(controller.page()->walkthrough()->currentStep(), PromptBuilderWalkthroughStep::startCapture);
    controller.show(FeatureVideoType::qna);
    QApplication::processEvents();
    EXPECT_EQ(controller.page()->feature(), FeatureVideoType::qna);
    EXPECT_EQ(controller.window()->findChildren<FeatureVideoDetailView*>().size(), 1);
}

} // namespace
} // namespace ostrel
