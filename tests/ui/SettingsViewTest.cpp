// The settings page: its pane list, the saved notice on the manual clock, what each pane stores
// and when it saves, the login and Dock switches, and the integration card's copied prompt.

#include "UiTestSupport.h"

#include "support/runtime/TestSupport.h"

#include "hotkeys/HotkeyManager.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "ui/settings/DictalinePane.h"
#include "ui/settings/GeneralPane.h"
#include "ui/settings/HotkeyRow.h"
#include "ui/settings/IntegrationsPane.h"
#include "ui/settings/LaunchAtLoginRow.h"
#include "ui/settings/MemoryAccessLogView.h"
#include "ui/settings/MemoryPrivacyPane.h"
#include "ui/settings/QuickQAPane.h"
#include "ui/settings/SettingsRows.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/ShortcutsPane.h"

#include <QComboBox>
#include <QLabel>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace Qt::StringLiterals;
using Installer = MCPIntegrationInstaller;

class SettingsViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        Loc::shared().language = Loc::kEnglish;
        for (const QString& key : UserDefaults::standard().dictionaryRepresentation().keys())
            if (key != Loc::kLanguageKey) UserDefaults::standard().removeObject(key);
        // No Node anywhere, so the probe ends at once.
        MCPNodeSearch search;
        search.fixedPaths = {};
        search.envProgram = u"/nonexistent/env"_s;
        view = new SettingsView(SettingsView::Deps{nullptr, hotkeys.get(), nullptr, u"/nonexistent-home"_s, search},
                                nullptr);
        host = std::make_unique<test::HostedView>(view, QSize{900, 700});
    }
    template <typename Pane>
    Pane* show(SettingsPane pane) {
        view->paneRow(pane)->click();
        return qobject_cast<Pane*>(view->paneWidget());
    }

    std::shared_ptr<HotkeyManager> hotkeys = std::make_shared<HotkeyManager>(&UserDefaults::standard());
    SettingsView* view = nullptr;
    std::unique_ptr<test::HostedView> host;
};

TEST_F(SettingsViewTest, ListsEveryPaneWithEyeTrackingFifthAndRendersEach) {
    const QList<SettingsPane> order{SettingsPane::general,     SettingsPane::shortcuts,   SettingsPane::dictaline,
                                    SettingsPane::quickQA,     SettingsPane::eyeTracking, SettingsPane::memoryPrivacy,
                                    SettingsPane::integrations};
    EXPECT_EQ(SettingsView::paneOrder(), order);
    EXPECT_EQ(view->selectedPane(), SettingsPane::general);
    EXPECT_EQ(settingsPaneFromString(u"memoryPrivacy"_s), SettingsPane::memoryPrivacy);
    EXPECT_FALSE(settingsPaneFromString(u"about"_s));
    EXPECT_EQ(view->findChild<QLabel*>(u"settingsTitle"_s)->text(), "Settings");
    for (SettingsPane pane : order) {
        view->paneRow(pane)->click();
        QApplication::processEvents();
        EXPECT_EQ(view->selectedPane(), pane);
        EXPECT_EQ(view->paneWidget()->objectName(), u"settingsPane."_s + toString(pane));
        EXPECT_TRUE(view->paneRow(pane)->isChecked());
        const QImage shot = view->grab().toImage();
        EXPECT_FALSE(shot.isNull());
        EXPECT_GT(view->paneWidget()->height(), 40) << toString(pane).toStdString();
    }
    // Nothing was written by showing the panes but the endpoint the eye-tracking link connects to.
    QStringList written = UserDefaults::standard().dictionaryRepresentation().keys();
    written.removeAll(u"gaze.device.host"_s);
    written.removeAll(u"gaze.device.port"_s);
    EXPECT_EQ(written, QStringList{Loc::kLanguageKey});
    // A new language redraws the page and the pane at once.
    Loc::shared().language = u"简体中文"_s;
    EXPECT_EQ(view->findChild<QLabel*>(u"settingsTitle"_s)->text(), Loc::shared().t(u"settings.title"_s));
    EXPECT_NE(view->findChild<QLabel*>(u"settingsTitle"_s)->text(), "Settings");
    EXPECT_EQ(view->paneRow(SettingsPane::general)->text(), Loc::shared().t(u"settings.pane.general"_s));
    EXPECT_EQ(view->selectedPane(), SettingsPane::integrations);
    Loc::shared().language = Loc::kEnglish;
}

TEST_F(SettingsViewTest, EachSaveHidesTheNoticeTwoSecondsLaterWhicheverResetComesFirst) {
    view->showSavedToast(); // 0 s
    EXPECT_TRUE(view->isSavedToastShown());
    EXPECT_TRUE(view->savedToastView()->isVisible());
    test::advanceSeconds(1.0);
    view->showSavedToast(); // 1 s
    test::advanceSeconds(1.0);
    EXPECT_FALSE(view->isSavedToastShown()); // 2 s: the first save's reset
    test::advanceSeconds(0.5);
    view->showSavedToast(); // 2.5 s
    EXPECT_TRUE(view->isSavedToastShown());
    test::advanceSeconds(0.5);
    EXPECT_FALSE(view->isSavedToastShown()); // 3 s: the second save's reset
    EXPECT_FALSE(view->savedToastView()->isVisible());
}

TEST_F(SettingsViewTest, PanesStoreTheirChoicesAndSaveOnlyWhereTheyShould) {
    UserDefaults& d = UserDefaults::standard();
    d.setString(DictalinePane::renderModeKey, u"adaptive"_s);
    auto* dictaline = show<DictalinePane>(SettingsPane::dictaline);
    EXPECT_EQ(d.stringForKey(DictalinePane::renderModeKey), "detailed_context");
    EXPECT_EQ(dictaline->polishMode()->value(), "auto");
    EXPECT_EQ(dictaline->polishDescription()->symbol(), "sparkles");
    dictaline->polishMode()->choose(0);
    EXPECT_EQ(d.stringForKey(DictalinePane::polishModeKey), "faithful");
    EXPECT_EQ(dictaline->polishDescription()->symbol(), "checkmark.seal");
    EXPECT_TRUE(view->isSavedToastShown());
    test::advanceSeconds(2.0);

    d.setString(QuickQAPane::contextSharingKey, u"everything"_s);
    auto* quick = show<QuickQAPane>(SettingsPane::quickQA);
    EXPECT_EQ(quick->contextSharingPicker()->selectedIndex(), -1);
    EXPECT_EQ(quick->contextSharingDescription()->symbol(), "globe");
    quick->contextSharingPicker()->choose(0);
    EXPECT_EQ(d.stringForKey(QuickQAPane::contextSharingKey), "minimal");
    EXPECT_EQ(quick->contextSharingDescription()->symbol(), "lock.fill");
    EXPECT_TRUE(view->isSavedToastShown());
    test::advanceSeconds(2.0);
    quick->contextSharingPicker()->choose(0); // already chosen: nothing new
    EXPECT_FALSE(view->isSavedToastShown());

    d.setInteger(MemoryPrivacyPane::retentionKey, 45);
    auto* memory = show<MemoryPrivacyPane>(SettingsPane::memoryPrivacy);
    EXPECT_EQ(memory->retentionPicker()->currentIndex(), -1);
    memory->memoryLinkRow()->toggle()->click();
    EXPECT_EQ(d.object(MemoryPrivacyPane::memoryLinkKey), QVariant(false));
    EXPECT_FALSE(view->isSavedToastShown());
    emit memory->retentionPicker()->activated(3); // "Never"
    EXPECT_EQ(d.integerForKey(MemoryPrivacyPane::retentionKey), 0);
    EXPECT_TRUE(view->isSavedToastShown());
    test::advanceSeconds(2.0);

    auto* general = show<GeneralPane>(SettingsPane::general);
    EXPECT_EQ(general->displayMode()->value(), "true");
    general->soundsRow()->toggle()->click();
    EXPECT_EQ(d.object(GeneralPane::soundsKey), QVariant(false));
    EXPECT_FALSE(view->isSavedToastShown());
    general->displayMode()->choose(1);
    EXPECT_EQ(d.object(GeneralPane::notchIslandKey), QVariant(false));
    EXPECT_TRUE(view->isSavedToastShown());
}

TEST_F(SettingsViewTest, ShortcutsShowDefaultsStoreRecordingsAndRestoreAll) {
    UserDefaults& d = UserDefaults::standard();
    d.setString(HotkeyManager::qaKey, QString());
    auto* shortcuts = show<ShortcutsPane>(SettingsPane::shortcuts);
    QStringList shown;
    for (HotkeyRow* row : shortcuts->rows()) shown.append(row->binding());
    EXPECT_EQ(shown, QStringList({u"⌥ 2"_s, u"R⌃"_s, QString(), u"R⌥"_s, u"L⌃"_s}));
    // The faces name the keys as a PC keyboard prints them.
    QStringList faces;
    for (HotkeyRow* row : shortcuts->rows()) faces.append(row->findChild<QAbstractButton*>(u"hotkey"_s)->text());
    EXPECT_EQ(faces, QStringList({u"Alt+2"_s, u"Right Ctrl"_s, u"Not set"_s, u"Right Alt"_s, u"Left Ctrl"_s}));
    HotkeyRow* prompt = shortcuts->rows()[0];
    prompt->toggleRecording();
    InputEvent controlK;
    controlK.keyCode = 40;
    controlK.flags = EventFlag::control;
    prompt->handleKeyDown(controlK);
    EXPECT_EQ(d.stringForKey(HotkeyManager::promptKey), "⌃ K");
    EXPECT_FALSE(view->isSavedToastShown());
    // Choosing another pane during a recording ends it.
    shortcuts->rows()[1]->toggleRecording();
    EXPECT_TRUE(hotkeys->isSettingHotkey());
    show<GeneralPane>(SettingsPane::general);
    shortcuts = show<ShortcutsPane>(SettingsPane::shortcuts);
    EXPECT_FALSE(hotkeys->isSettingHotkey());
    ASSERT_TRUE(shortcuts);
    shortcuts->restoreDefaults();
    for (const ShortcutsPane::Hotkey& h : ShortcutsPane::hotkeys()) EXPECT_EQ(d.stringForKey(h.key), h.defaultValue);
    EXPECT_EQ(d.stringForKey(HotkeyManager::transcriptKey), u"R⌃"_s);
    EXPECT_TRUE(view->isSavedToastShown());
}

// The card follows the desktop's accessibility switch, which hotkeys do not need: it is always
// there, says On or Off, and offers to turn the switch on only while it is off.
TEST_F(SettingsViewTest, TheAccessibilityCardSaysWhetherTheBusIsOnAndOffersToTurnItOn) {
    test::simDesktop().setTrusted(false);
    auto* shortcuts = show<ShortcutsPane>(SettingsPane::shortcuts);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shortcuts->accessibilityWarning()->isVisible());
    EXPECT_EQ(shortcuts->accessibilityStatus()->text(), "Off");
    EXPECT_TRUE(shortcuts->turnOnAccessibilityButton()->isVisible());
    EXPECT_EQ(shortcuts->turnOnAccessibilityButton()->text(), "Turn On the Desktop's Accessibility Setting");
    test::simDesktop().setTrusted(true);
    shortcuts->turnOnAccessibilityButton()->click();
    EXPECT_TRUE(shortcuts->accessibilityWarning()->isVisible());
    EXPECT_EQ(shortcuts->accessibilityStatus()->text(), "On");
    EXPECT_FALSE(shortcuts->turnOnAccessibilityButton()->isVisible());
    // Switched off elsewhere: the next look at the pane shows it.
    test::simDesktop().setTrusted(false);
    show<GeneralPane>(SettingsPane::general);
    shortcuts = show<ShortcutsPane>(SettingsPane::shortcuts);
    QCoreApplication::processEvents();
    EXPECT_EQ(shortcuts->accessibilityStatus()->text(), "Off");
    test::simDesktop().setTrusted(true);
}

TEST_F(SettingsViewTest, LaunchAtLoginShowsTheEntryAndPutsTheSwitchBackWhenAChangeFails) {
    Workspace& workspace = Platform::shared().workspace();
    auto* general = show<GeneralPane>(SettingsPane::general);
    // The stored default is on, but no entry exists yet: the switch says so.
    EXPECT_FALSE(general->launchAtLoginRow()->isOn());
    general->launchAtLoginRow()->toggle()->click();
    EXPECT_EQ(workspace.launchAtLoginStatus(), LaunchAtLoginStatus::enabled);
    EXPECT_EQ(UserDefaults::standard().object(LaunchAtLoginRow::key), QVariant(true));
    EXPECT_TRUE(view->isSavedToastShown());
    test::advanceSeconds(2.0);

    test::simDesktop().setLaunchAtLoginRefused(true);
    general->launchAtLoginRow()->toggle()->click();
    EXPECT_TRUE(general->launchAtLoginRow()->isOn());
    EXPECT_EQ(UserDefaults::standard().object(LaunchAtLoginRow::key), QVariant(true));
    EXPECT_EQ(workspace.launchAtLoginStatus(), LaunchAtLoginStatus::enabled);
    EXPECT_TRUE(view->isSavedToastShown()); // the flip still saved once
    test::simDesktop().setLaunchAtLoginRefused(false);

    EXPECT_FALSE(general->showInDockRow()->isVisibleTo(general)) << "no dock on this desktop";
    EXPECT_TRUE(general->showInDockRow()->isOn());
    general->showInDockRow()->toggle()->click();
    EXPECT_EQ(workspace.activationPolicy(), ActivationPolicy::accessory);
    general->showInDockRow()->toggle()->click();
    EXPECT_EQ(workspace.activationPolicy(), ActivationPolicy::regular);
}

TEST_F(SettingsViewTest, IntegrationCardFollowsTheSnapshotAndKeepsTheCopiedPromptAcrossPanes) {
    auto* pane = show<IntegrationsPane>(SettingsPane::integrations);
    ASSERT_TRUE(pane);
    // Before the first probe ends.
    EXPECT_EQ(pane->badge()->text(), "Node 22.5+ missing");
    EXPECT_EQ(pane->nodeRow()->value(), "Checking...");
    EXPECT_EQ(pane->configRow()->value(), "No ostrel-memory entry found in the supported MCP config files.");
    // Showing the card asked for a snapshot, probed off the GUI thread.
    ASSERT_TRUE(test::waitUntil([&] { return !view->isRefreshingMCPIntegration(); }));
    test::drainMain();
    EXPECT_EQ(view->mcpSnapshot().nodeFailure.kind, Installer::NodeFailure::Kind::notFound);
    EXPECT_EQ(view->mcpSnapshot().configDetections.size(), 3);
    EXPECT_TRUE(pane->nodeRow()->value().startsWith("Node.js 22.5 or newer was not found"));
    EXPECT_TRUE(IntegrationsPane::installCommand().contains(QRegularExpression(u"@\\d+\\.\\d+\\.\\d+$"_s)));

    Installer::Snapshot configured = view->mcpSnapshot();
    configured.node = Installer::NodeInfo{u"/usr/bin/node"_s, {22, 6, 0}, u"v22.6.0"_s};
    configured.configDetections[0].containsServer = true;
    configured.configDetections[2].containsServer = true;
    pane->setSnapshot(configured);
    EXPECT_EQ(pane->badge()->text(), "Configured");
    EXPECT_EQ(pane->nodeRow()->value(), "/usr/bin/node (v22.6.0)");
    EXPECT_EQ(pane->configRow()->value(), "Detected in Claude Code, Claude Desktop.");
    Installer::Snapshot entryWithoutNode = configured;
    entryWithoutNode.node.reset();
    entryWithoutNode.nodeFailure = {Installer::NodeFailure::Kind::versionTooOld,
                                    Installer::NodeInfo{u"/opt/homebrew/bin/node"_s, {22, 4, 1}, u"v22.4.1"_s}};
    pane->setSnapshot(entryWithoutNode);
    EXPECT_EQ(pane->badge()->text(), "Node 22.5+ missing");
    EXPECT_EQ(pane->nodeRow()->value(), "Found /opt/homebrew/bin/node (v22.4.1), but Ostrel Memory MCP requires Node "
                                        "22.5 or newer for node:sqlite.");
    EXPECT_EQ(pane->configRow()->value(), "Detected in Claude Code, Claude Desktop.");

    pane->copyButton()->click(); // 0 s
    const auto copied = Platform::shared().pasteboard().data(0, PasteboardType::string);
    ASSERT_TRUE(copied);
    EXPECT_EQ(QString::fromUtf8(*copied), IntegrationsPane::installPromptText());
    EXPECT_TRUE(IntegrationsPane::installPromptText().contains(IntegrationsPane::mcpPackageSpecifier));
    EXPECT_EQ(pane->copyButton()->text(), "Copied");
    test::advanceSeconds(1.0);
    show<GeneralPane>(SettingsPane::general);
    pane = show<IntegrationsPane>(SettingsPane::integrations);
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->copyButton()->text(), "Copied");
    pane->copyButton()->click(); // 1 s
    test::advanceSeconds(1.0);
    EXPECT_EQ(pane->copyButton()->text(), "Copy Prompt"); // 2 s: the first copy's reset
    ASSERT_TRUE(test::waitUntil([&] { return !view->isRefreshingMCPIntegration(); }));
}

TEST_F(SettingsViewTest, TheAccessLogOpensEmptyWithoutAnAccount) {
    auto* memory = show<MemoryPrivacyPane>(SettingsPane::memoryPrivacy);
    memory->accessLogRow()->click();
    ASSERT_TRUE(memory->accessLogSheet());
    ASSERT_TRUE(test::waitUntil([&] { return !memory->accessLogSheet()->isLoading(); }));
    EXPECT_TRUE(memory->accessLogSheet()->events().isEmpty());
    EXPECT_FALSE(memory->accessLogSheet()->emptyState()->isHidden());
    memory->accessLogSheet()->close();
}

TEST_F(SettingsViewTest, AccessLogSheetFiltersTheLoadedEvents) {
    MemoryAccessLogView sheet(std::optional<MemoryAccessLogStore>{}, nullptr);
    EXPECT_TRUE(test::shown(sheet.emptyState(), &sheet));
    const auto event = [](qint64 id, const QString& tool, QStringList ids, std::optional<QString> client) {
        MemoryAccessLogEvent e;
        e.id = id;
        e.tsEpoch = id * 10;
        e.tool = tool;
        e.resultMemoryIDs = std::move(ids);
        e.client = std::move(client);
        return e;
    };
    sheet.setEvents({
        event(3, u"search_ostrel_memory"_s, {u"m1"_s}, u" Claude "_s),
        event(2, u"custom_tool"_s, {}, std::nullopt),
        event(1, QString(), {}, u"  "_s),
    });
    ASSERT_EQ(sheet.rows().size(), 3);
    EXPECT_EQ(sheet.rows()[0]->findChild<QLabel*>(u"tool"_s)->text(), "Search");
    EXPECT_EQ(sheet.rows()[0]->findChild<QLabel*>(u"client"_s)->text(), "Claude");
    EXPECT_EQ(sheet.rows()[0]->findChild<QLabel*>(u"results"_s)->text(), "1 results");
    EXPECT_EQ(sheet.rows()[1]->findChild<QLabel*>(u"tool"_s)->text(), "custom_tool");
    EXPECT_EQ(sheet.rows()[2]->findChild<QLabel*>(u"client"_s)->text(), "Unknown client");
    sheet.setFilter(MemoryAccessLogToolFilter::search);
    ASSERT_EQ(sheet.rows().size(), 1);
    EXPECT_EQ(sheet.rows()[0]->event().id, 3);
    sheet.setFilter(MemoryAccessLogToolFilter::list);
    EXPECT_TRUE(sheet.rows().isEmpty());
    EXPECT_FALSE(sheet.emptyState()->isHidden());
    // No store: a reload keeps the log empty.
    sheet.setFilter(MemoryAccessLogToolFilter::all);
    sheet.reload();
    EXPECT_TRUE(sheet.events().isEmpty());
}

} // namespace
} // namespace ostrel
