#pragma once
// The General pane: interface language, the recording panel's display mode, interaction sounds,
// and the launch-at-login and Dock switches.

#include "ui/settings/SettingsControls.h"

#include <QWidget>

class QComboBox;

namespace ostrel {

class LaunchAtLoginRow;
class SegmentedControl;
class ShowInDockRow;
class ToggleSettingRow;

class GeneralPane : public QWidget {
    Q_OBJECT
public:
    static inline const QString languageKey = QStringLiteral("settings.language");
    static inline const QString soundsKey = QStringLiteral("setting.sounds");
    static inline const QString notchIslandKey = QStringLiteral("settings.beta.notchIsland");

    GeneralPane(const SettingsPaneContext& context, QWidget* parent = nullptr);

    QComboBox* languagePicker() const { return language_; }
    SegmentedControl* displayMode() const { return displayMode_; }
    ToggleSettingRow* soundsRow() const { return sounds_; }
    LaunchAtLoginRow* launchAtLoginRow() const { return launch_; }
    ShowInDockRow* showInDockRow() const { return dock_; }

private:
    SettingsPaneContext context_;
    QComboBox* language_ = nullptr;
    SegmentedControl* displayMode_ = nullptr;
    ToggleSettingRow* sounds_ = nullptr;
    LaunchAtLoginRow* launch_ = nullptr;
    ShowInDockRow* dock_ = nullptr;
};

} // namespace ostrel
