#pragma once
// The Shortcuts pane: one recorder row per global hotkey, "Restore Defaults", and a card saying
// whether the desktop's accessibility bus is on, with a way to turn it on while it is off.

#include "ui/settings/SettingsControls.h"

#include <QList>
#include <QWidget>

class QAbstractButton;
class QLabel;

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
    QLabel* accessibilityStatus() const { return status_; }
    QAbstractButton* turnOnAccessibilityButton() const { return turnOn_; }
    // Writes every default (even ones already stored) and saves.
    void restoreDefaults();
    void requestAccessibilityAccess();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateWarning();

    SettingsPaneContext context_;
    QList<HotkeyRow*> rows_;
    QWidget* warning_ = nullptr;
    QLabel* status_ = nullptr;
    QAbstractButton* turnOn_ = nullptr;
};

} // namespace ostrel
