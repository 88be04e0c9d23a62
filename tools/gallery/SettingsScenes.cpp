// The settings page: each pane on a fresh installation, the saved notice, a hotkey being
// recorded with the desktop's accessibility off, the integration card configured and without Node,
// the page in Chinese, and the access log sheet empty and with events.

#include "Gallery.h"

#include "foundation/Loc.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/UserDefaults.h"
#include "ui/settings/HotkeyRow.h"
#include "ui/settings/MemoryAccessLogView.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/ShortcutsPane.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>

using namespace Qt::StringLiterals;

namespace ostrel::gallery {
namespace {

using Installer = MCPIntegrationInstaller;

SettingsView* settingsPage(Stage& stage, SettingsPane pane, QSize size = {960, 720}) {
    auto* hotkeys = stage.hold(std::make_shared<HotkeyManager>(&UserDefaults::standard()));
    // No Node is looked for, so the shots never depend on the machine.
    MCPNodeSearch search;
    search.fixedPaths = {};
    search.envProgram = u"/nonexistent/env"_s;
    auto* view = stage.own(
        new SettingsView(SettingsView::Deps{nullptr, hotkeys, nullptr, u"/nonexistent-home"_s, search}, nullptr));
    view->setWindowFlag(Qt::Window);
    view->resize(size);
    view->move(40, 40);
    view->show();
    view->paneRow(pane)->click();
    stage.advance(0.2);
    QElapsedTimer waited;
    waited.start();
    while (view->isRefreshingMCPIntegration() && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    stage.advance(0.1);
    return view;
}

Shot pane(Stage& stage, SettingsPane which) { return Shot{settingsPage(stage, which)}; }

Shot recordingWithWarning(Stage& stage) {
    stage.desktop().setTrusted(false);
    SettingsView* view = settingsPage(stage, SettingsPane::shortcuts);
    auto* shortcuts = qobject_cast<ShortcutsPane*>(view->paneWidget());
    shortcuts->rows()[2]->clear();
    shortcuts->rows()[0]->toggleRecording();
    stage.advance(0.1);
    return Shot{view};
}

Shot savedNotice(Stage& stage) {
    SettingsView* view = settingsPage(stage, SettingsPane::dictaline);
    view->showSavedToast();
    stage.advance(0.4);
    return Shot{view};
}

Shot configured(Stage& stage) {
    SettingsView* view = settingsPage(stage, SettingsPane::integrations);
    Installer::Snapshot snapshot = view->mcpSnapshot();
    snapshot.node = Installer::NodeInfo{u"/usr/bin/node"_s, {22, 6, 0}, u"v22.6.0"_s};
    if (!snapshot.configDetections.isEmpty()) snapshot.configDetections[0].containsServer = true;
    view->setMCPSnapshot(snapshot);
    stage.advance(0.1);
    return Shot{view};
}

Shot chinese(Stage& stage) {
    // The language follows its stored default, so the scene stores it too.
    UserDefaults::standard().setString(Loc::kLanguageKey, Loc::kChinese);
    Loc::shared().language = Loc::kChinese;
    return Shot{settingsPage(stage, SettingsPane::general)};
}

Shot narrow(Stage& stage) { return Shot{settingsPage(stage, SettingsPane::memoryPrivacy, {600, 720})}; }

MemoryAccessLogEvent event(qint64 id, const QString& tool, QStringList ids, std::optional<QString> client) {
    MemoryAccessLogEvent e;
    e.id = id;
    e.tsEpoch = 1782300000 + id * 97;
    e.tool = tool;
    e.resultMemoryIDs = std::move(ids);
    e.client = std::move(client);
    return e;
}

Shot accessLog(Stage& stage, bool withEvents) {
    auto* sheet = stage.own(new MemoryAccessLogView(std::optional<MemoryAccessLogStore>{}, nullptr));
    sheet->move(40, 40);
    sheet->resize(680, 520);
    sheet->show();
    stage.advance(0.1);
    if (withEvents) {
        sheet->setEvents({
            event(4, u"search_ostrel_memory"_s, {u"7F1C2A90-1B2C-4D5E-8F90-112233445566"_s, u"M-2"_s},
                  u"Claude Code"_s),
            event(3, u"recall_recent_ostrel_memory"_s, {}, u"Codex"_s),
            event(2, u"list_recent_ostrel_memories"_s, {u"M-9"_s}, std::nullopt),
            event(1, u"forget_ostrel_memory"_s, {u"M-3"_s}, u"Claude Desktop"_s),
        });
        sheet->rows()[0]->setExpanded(true);
        stage.advance(0.1);
    }
    return Shot{sheet};
}

const GalleryScenes settingsScenes{{
    {"settings.general", "General pane on a fresh installation",
     [](Stage& stage) { return pane(stage, SettingsPane::general); }},
    {"settings.shortcuts", "Shortcuts pane with the default hotkeys",
     [](Stage& stage) { return pane(stage, SettingsPane::shortcuts); }},
    {"settings.shortcuts-recording", "A hotkey being recorded, one cleared, the desktop's accessibility off",
     recordingWithWarning},
    {"settings.dictaline", "Dictaline pane", [](Stage& stage) { return pane(stage, SettingsPane::dictaline); }},
    {"settings.quick-qa", "Quick Q&A pane", [](Stage& stage) { return pane(stage, SettingsPane::quickQA); }},
    {"settings.eye-tracking", "Eye Tracking entry",
     [](Stage& stage) { return pane(stage, SettingsPane::eyeTracking); }},
    {"settings.memory-privacy", "Memory & Privacy pane",
     [](Stage& stage) { return pane(stage, SettingsPane::memoryPrivacy); }},
    {"settings.memory-privacy-narrow", "Memory & Privacy pane in a narrow window", narrow},
    {"settings.integrations-no-node", "Integrations pane with no Node found",
     [](Stage& stage) { return pane(stage, SettingsPane::integrations); }},
    {"settings.integrations-configured", "Integrations pane with Node and a configured client", configured},
    {"settings.saved-notice", "The saved notice after a change", savedNotice},
    {"settings.general-chinese", "General pane in Simplified Chinese", chinese},
    {"settings.access-log-empty", "The access log with no records",
     [](Stage& stage) { return accessLog(stage, false); }},
    {"settings.access-log-events", "The access log with events, the first one opened",
     [](Stage& stage) { return accessLog(stage, true); }},
}};

} // namespace
} // namespace ostrel::gallery
