#pragma once
// The two switches of the General pane that act as well as store: launch at login (the desktop's
// autostart entry) and show in Dock (a taskbar window and menu versus the tray only).

#include "ui/settings/SettingsRows.h"

#include <functional>

namespace ostrel {

class UserDefaults;
class Workspace;

class LaunchAtLoginRow : public ToggleSettingRow {
    Q_OBJECT
public:
    static inline const QString key = QStringLiteral("setting.launchAtLogin");

    // Shows whether the autostart entry is there, not the stored setting: the two differ on a
    // fresh installation and after a failed change.
    LaunchAtLoginRow(UserDefaults& defaults, Workspace& workspace, std::function<void()> onSave,
                     QWidget* parent = nullptr);
    void retranslate();
    // Stores v, saves, then registers or unregisters; a failure puts the switch and the setting
    // back to the entry's real state.
    void applyLaunchAtLogin(bool v);

private:
    UserDefaults& defaults_;
    Workspace& workspace_;
    std::function<void()> onSave_;
};

class ShowInDockRow : public ToggleSettingRow {
    Q_OBJECT
public:
    static inline const QString key = QStringLiteral("setting.showInDock");

    ShowInDockRow(UserDefaults& defaults, Workspace& workspace, std::function<void()> onSave,
                  QWidget* parent = nullptr);
    void retranslate();
    // Stores v, switches the activation policy at once, then saves.
    void applyShowInDock(bool v);

private:
    UserDefaults& defaults_;
    Workspace& workspace_;
    std::function<void()> onSave_;
};

} // namespace ostrel
