#include "UiTestSupport.h"

#include "runtime/NotificationCenter.h"
#include "ui/mainwindow/SidebarPage.h"
#include "ui/memory/MemoryNoticeViews.h"
#include "ui/memory/MemoryRevealRequest.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::simDesktop;

class MemoryNoticeViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Loc::shared().language = Loc::kEnglish;
        own_ = simDesktop().launch(Bundle::main().bundleIdentifier(), "Ostrel", false);
        simDesktop().launch("com.example.editor", "Editor", true);
        NotificationCenter::defaultCenter().addObserver(OstrelNavigateToPage, &context_, [this](const Notification& n) {
            if (const auto page = requestedPage(n.userInfo)) posted_ << toString(*page);
        });
    }

    qint64 own_ = 0;
    QObject context_;
    QStringList posted_;
};

class RecordingOpener : public MainWindowOpening {
public:
    void openMainWindow(SidebarPage page) override { pages << page; }
    QList<SidebarPage> pages;
};

TEST_F(MemoryNoticeViewsTest, AwarenessNoticeClosesOnAClickAnywhere) {
    int dismissed = 0;
    auto* view = new MemoryAwarenessNoticeView(Loc::shared(), [&] { ++dismissed; });
    test::HostedView hosted(
        view, widgetPanelSpec(WidgetPanelKind::memoryAwarenessNotice, WidgetPanel::fittingSize(view)).contentSize);
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(3, 3));                             // the margin
    QTest::mouseClick(view->findChild<QLabel*>("body"), Qt::LeftButton, {}, QPoint(5, 5)); // the text
    EXPECT_EQ(dismissed, 2);
    EXPECT_FALSE(MemoryRevealRequest::shared().pendingMemoryID->has_value());
    EXPECT_TRUE(posted_.isEmpty());
    EXPECT_EQ(view->width(), 330);
}

TEST_F(MemoryNoticeViewsTest, UpdatedNoticeWithoutMainWindowOpenerBringsTheAppForwardAndAsksForTheMemoryPage) {
    int dismissed = 0;
    auto* view = new MemoryUpdatedNoticeView(Loc::shared(), "mem-42", [&] { ++dismissed; });
    test::HostedView hosted(
        view, widgetPanelSpec(WidgetPanelKind::memoryUpdatedNotice, WidgetPanel::fittingSize(view)).contentSize);
    simDesktop().clearEffects();
    QTest::mouseClick(view, Qt::LeftButton);
    EXPECT_EQ(MemoryRevealRequest::shared().pendingMemoryID.get(), std::optional<QString>("mem-42"));
    EXPECT_EQ(posted_, QStringList({"memory"}));
    EXPECT_EQ(simDesktop().frontmost()->processIdentifier, own_);
    EXPECT_EQ(dismissed, 1);
}

TEST_F(MemoryNoticeViewsTest, UpdatedNoticeOpensTheMainWindowOnTheMemoryPage) {
    auto opener = std::make_shared<RecordingOpener>();
    ServiceRegistry::instance().install<MainWindowOpening>(opener);
    int dismissed = 0;
    MemoryUpdatedNoticeView view(Loc::shared(), "mem-7", [&] { ++dismissed; });
    view.openMemoryPage();
    EXPECT_EQ(opener->pages, QList<SidebarPage>({SidebarPage::memory}));
    EXPECT_EQ(MemoryRevealRequest::shared().pendingMemoryID.get(), std::optional<QString>("mem-7"));
    EXPECT_TRUE(posted_.isEmpty());
    EXPECT_EQ(dismissed, 1);
}

TEST_F(MemoryNoticeViewsTest, TextsFollowTheInterfaceLanguage) {
    MemoryAwarenessNoticeView awareness(Loc::shared(), [] {});
    MemoryUpdatedNoticeView updated(Loc::shared(), "m", [] {});
    EXPECT_EQ(awareness.findChild<QLabel*>("title")->text(), "Memory is on");
    EXPECT_EQ(awareness.findChild<QLabel*>("body")->text(), "Manage or turn it off in Settings > Memory & Privacy.");
    EXPECT_EQ(updated.text(), "Memory updated");
    Loc::shared().language = Loc::kChinese;
    EXPECT_EQ(awareness.findChild<QLabel*>("title")->text(), Loc::shared().t("memoryAwareness.title"));
    EXPECT_NE(awareness.findChild<QLabel*>("title")->text(), "Memory is on");
    EXPECT_EQ(updated.text(), Loc::shared().t("memory.updatedNotice"));
}

} // namespace
} // namespace ostrel
