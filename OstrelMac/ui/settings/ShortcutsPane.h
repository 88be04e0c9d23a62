#pragma once
// The Shortcuts pane: one recorder row per global hotkey, "Restore Defaults", and a warning with
// a way to ask for the accessibility permission while global hotkeys cannot work.

#include "ui/settings/SettingsControls.h"

#include <QList>
#include <QWidget>

namespace ostrel {

class HotkeyRow;

class ShortcutsPane : public QWidget {
    Q_OBJECT
public:
    struct Hotkey {
        QString key;
        QString defaultValue;
        QString labelKey;
        QString descriptionKey;
    };
    // In the order of the rows.
    static const QList<Hotkey>& hotkeys();

    ShortcutsPane(const SettingsPaneContext& context, QWidget* parent = nullptr);

    QList<HotkeyRow*> rows() const { return rows_; }
    QWidget* accessibilityWarning() const { return warning_; }
    // Writes every default (even ones already stored) and saves.
    void restoreDefaults();
    void requestAccessibilityAccess();

private:
    void updateWarning();

    SettingsPaneContext context_;
    QList<HotkeyRow*> rows_;
    QWidget* warning_ = nullptr;
};

} // namespace ostrel
