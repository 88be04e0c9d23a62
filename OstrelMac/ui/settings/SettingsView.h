#pragma once
// The settings page of the main window: a sidebar of seven panes, a fixed header over the
// chosen pane, and the "Settings saved" notice that each stored change shows for 2 s. It also
// keeps the memory MCP integration snapshot and the copy-prompt flag across pane switches,
// and re-checks accessibility and the snapshot whenever the application becomes active.

#include "history/MCPIntegrationInstaller.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"
#include "ui/settings/SettingsControls.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace ostrel {

enum class SettingsPane { general, shortcuts, dictaline, quickQA, memoryPrivacy, integrations, eyeTracking };
QString toString(SettingsPane pane);
std::optional<SettingsPane> settingsPaneFromString(const QString& text);

class SettingsView : public QWidget {
    Q_OBJECT
public:
    struct Deps {
        UserDefaults* defaults = nullptr;         // the standard defaults when null
        HotkeyManager* hotkeys = nullptr;         // the shared manager when null
        PermissionManager* permissions = nullptr; // the shared manager when null
        QString home;                             // the user's home when empty
        MCPNodeSearch nodeSearch{};
    };

    explicit SettingsView(QWidget* parent = nullptr);
    SettingsView(Deps deps, QWidget* parent);
    ~SettingsView() override;

    // The sidebar order: the declaration order with Eye Tracking fifth.
    static QList<SettingsPane> paneOrder();
    static QString paneTitleKey(SettingsPane pane);
    static QString paneSymbol(SettingsPane pane);

    SettingsPane selectedPane() const { return selectedPane_; }
    void selectPane(SettingsPane pane);
    QWidget* paneWidget() const { return pane_; }
    QAbstractButton* paneRow(SettingsPane pane) const;

    // The save action of every pane: shows the notice, and hides it 2 s later.
    void showSavedToast();
    bool isSavedToastShown() const { return savedToast_; }
    QWidget* savedToastView() const { return toast_; }

    const MCPIntegrationInstaller::Snapshot& mcpSnapshot() const { return mcpSnapshot_; }
    bool mcpPromptCopied() const { return mcpPromptCopied_; }
    void setMCPPromptCopied(bool copied);
    // Probes Node and reads the clients' files off the GUI thread, then stores the snapshot here.
    void refreshMCPIntegrationStatus();
    bool isRefreshingMCPIntegration() const { return refreshTask_.has_value() && !refreshTask_->isFinished(); }
    void setMCPSnapshot(MCPIntegrationInstaller::Snapshot snapshot);
    // Accessibility, the permission flags, then the snapshot; what becoming active runs.
    void refreshOnActivation();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildPane();
    void retranslate();
    void placeToast();
    QWidget* makePane(SettingsPane pane);

    Deps deps_;
    UserDefaults& defaults_;
    HotkeyManager& hotkeys_;
    PermissionManager& permissions_;
    SettingsPane selectedPane_ = SettingsPane::general;
    bool savedToast_ = false;
    MCPIntegrationInstaller::Snapshot mcpSnapshot_;
    bool mcpPromptCopied_ = false;
    std::optional<TaskHandle<void>> refreshTask_;
    QList<QPair<SettingsPane, QAbstractButton*>> rows_;
    QWidget* sidebar_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* detail_ = nullptr;
    QVBoxLayout* detailLayout_ = nullptr;
    QWidget* header_ = nullptr;
    QWidget* pane_ = nullptr;
    QWidget* toast_ = nullptr;
};

} // namespace ostrel
