#include "UiTestSupport.h"

#include "ui/answers/ProviderApprovalControls.h"
#include "ui/widgets/WidgetStyle.h"

#include <QLabel>
#include <QScrollArea>
#include <QTest>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using P = QuickAnswerProviderID;
using Server = QuickAnswerMCPStatus::Server;

ApprovalControlsConfig config(P provider, const QString& mode) {
    ApprovalControlsConfig c;
    c.provider = provider;
    c.selection = {mode};
    return c;
}

QString detail(QWidget& popover, const QString& mode) {
    return popover.findChild<QWidget*>("option:" + mode)->findChild<QLabel*>("detail")->text();
}

class ProviderApprovalControlsTest : public ::testing::Test {
protected:
    void SetUp() override { Loc::shared().language = Loc::kEnglish; }
};

TEST_F(ProviderApprovalControlsTest, CapsuleIsAmberOnlyWhileUnrestricted) {
    ProviderApprovalModeMenu menu(Loc::shared(), config(P::codex, "full"));
    EXPECT_EQ(menu.foreground(), WidgetColor::rgb(0xF59E0B));
    EXPECT_EQ(menu.fill(), WidgetColor::rgb(0xFFFBEB));
    EXPECT_EQ(menu.outline(), WidgetColor::rgb(0xFDE68A));
    EXPECT_EQ(menu.accessibleName(), "Codex approval mode");
    menu.setConfig(config(P::codex, "ask"));
    EXPECT_EQ(menu.foreground(), WidgetColor::rgb(0x475569));
    EXPECT_EQ(menu.fill(), WidgetColor::rgb(0xF8FAFC));

    menu.setConfig(config(P::codex, "no-such-mode"));
    EXPECT_FALSE(menu.currentOption());
    EXPECT_EQ(menu.titleText(), "Unknown mode");
    EXPECT_EQ(menu.toolTip(), Loc::shared().t("provider.approval.unsupported"));
    EXPECT_EQ(menu.foreground(), WidgetColor::rgb(0x475569));
}

TEST_F(ProviderApprovalControlsTest, RowsExplainWhyAnOptionCannotBeUsed) {
    const QString notLoaded = "Model capabilities have not loaded yet. Load the model list to verify this mode.";
    ProviderApprovalModeMenu menu(Loc::shared(), config(P::claudeCode, "claude_code:auto"));
    EXPECT_EQ(menu.toolTip(), notLoaded);
    ProviderApprovalModePopover claude(Loc::shared(), config(P::claudeCode, "claude_code:auto"));
    auto* autoRow = claude.findChild<QAbstractButton*>("option:claude_code:auto");
    EXPECT_FALSE(autoRow->isEnabled());
    EXPECT_EQ(detail(claude, "claude_code:auto"), notLoaded);
    EXPECT_TRUE(autoRow->findChild<QWidget*>("checkmark")); // still the current one
    EXPECT_FALSE(claude.findChild<QLabel*>("note"));

    ProviderApprovalModePopover cursor(Loc::shared(), config(P::cursor, "cursor:allowlist"));
    EXPECT_FALSE(cursor.findChild<QAbstractButton*>("option:cursor:auto-review")->isEnabled());
    EXPECT_EQ(detail(cursor, "cursor:auto-review"),
              "Cursor supports Auto-review, but Ostrel's current ACP connection has not connected this capability.");

    ProviderApprovalModePopover codex(Loc::shared(), config(P::codex, "auto"));
    ASSERT_TRUE(codex.findChild<QLabel*>("note"));
    EXPECT_EQ(codex.findChild<QLabel*>("note")->text(), "Computer Use may still need permission from the desktop");
    EXPECT_LE(codex.listHeight(), ProviderApprovalModePopover::listHeightCap);
    EXPECT_GT(codex.listHeight(), 0);
}

TEST_F(ProviderApprovalControlsTest, ClaudeMCPCellShowsTheLiveState) {
    auto c = config(P::claudeCode, "claude_code:default");
    const auto cell = [](QWidget& popover) { return popover.findChild<QWidget*>("capability:mcp"); };
    struct Case {
        QuickAnswerMCPStatus status;
        QString text;
        bool green;
        QString help;
    };
    const QString dot = QString::fromUtf8(" · ");
    const Case cases[] = {
        {QuickAnswerMCPStatus::withServers({{"files", "connected"}, {"web", "connected"}}), "Connected", true,
         "files" + dot + "Connected\nweb" + dot + "Connected"},
        {QuickAnswerMCPStatus::withServers({{"files", "connected"}, {"web", "pending"}}), "Partly available", true,
         "files" + dot + "Connected\nweb" + dot + "Connecting"},
        {QuickAnswerMCPStatus::withServers({}), "Not configured", false, ""},
        {QuickAnswerMCPStatus::loading(), "Checking", false, "Checking"},
    };
    for (const Case& k : cases) {
        c.mcpStatus = k.status;
        ProviderApprovalModePopover popover(Loc::shared(), c);
        ASSERT_TRUE(cell(popover)) << k.text.toStdString();
        auto* status = cell(popover)->findChild<QLabel*>("status");
        EXPECT_EQ(status->text(), k.text);
        EXPECT_EQ(status->palette().color(QPalette::WindowText), WidgetColor::rgb(k.green ? 0x10B981 : 0x94A3B8));
        EXPECT_EQ(cell(popover)->toolTip(), k.help);
    }
    // Codex shows its catalog's status, whatever the agent reports.
    auto codex = config(P::codex, "ask");
    codex.mcpStatus = QuickAnswerMCPStatus::withServers({});
    ProviderApprovalModePopover popover(Loc::shared(), codex);
    EXPECT_EQ(cell(popover)->findChild<QLabel*>("status")->text(), Loc::shared().t("codex.approval.enabled"));
}

TEST_F(ProviderApprovalControlsTest, SelectingReportsOnceAndCloses) {
    QStringList calls;
    auto c = config(P::codex, "ask");
    ProviderApprovalModeMenu* menu = nullptr;
    // The owner passes the chosen mode straight back, as the conversation widget does.
    c.onSelect = [&](const QuickAnswerApprovalMode& mode) {
        calls << mode.rawValue;
        auto next = config(P::codex, mode.rawValue);
        next.onSelect = [&](const QuickAnswerApprovalMode& m) { calls << m.rawValue; };
        next.onRefreshCapabilities = [&] { calls << "refresh"; };
        menu->setConfig(next);
    };
    c.onRefreshCapabilities = [&] { calls << "refresh"; };
    menu = new ProviderApprovalModeMenu(Loc::shared(), c);
    test::HostedView host(menu, {200, 40});
    QTest::mouseClick(menu, Qt::LeftButton);
    ASSERT_TRUE(menu->isPresented());
    menu->popover()->findChild<QAbstractButton*>("option:full")->click();
    EXPECT_EQ(calls, QStringList({"refresh", "full"}));
    EXPECT_FALSE(menu->isPresented());
    EXPECT_TRUE(menu->isUnrestricted());
    menu->setPresented(true);
    menu->popover()->findChild<QAbstractButton*>("option:full")->click(); // the current one still reports
    EXPECT_EQ(calls, QStringList({"refresh", "full", "refresh", "full"}));

    c.isEnabled = false;
    menu->setPresented(true);
    menu->setConfig(c);
    EXPECT_FALSE(menu->isEnabled());
    EXPECT_FALSE(menu->popover()->findChild<QAbstractButton*>("option:auto")->isEnabled());
}

} // namespace
} // namespace ostrel
