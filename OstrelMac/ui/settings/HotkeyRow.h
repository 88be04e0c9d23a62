#pragma once
// The recorder row of one global hotkey: shows the hotkey string and, when clicked, records the
// next key combination, lone modifier (left and right told apart) or the function key. Escape,
// a second click or the row going away end a recording with the hotkey unchanged. While a
// recording runs the global hotkeys stay quiet, and only one row in the process records at a time.

#include "platform/InputEvents.h"

#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace ostrel {

class HotkeyManager;
class RowLabelStack;

class HotkeyRow : public QWidget {
    Q_OBJECT
public:
    static inline const QString cancelCombo = QStringLiteral("__cancel__");
    static constexpr quint16 escapeKeyCode = 53;
    static constexpr quint16 functionKeyCode = 63;

    HotkeyRow(const QString& label, const QString& description, const QString& binding, const QString& defaultValue,
              HotkeyManager& hotkeys, InputEvents& events, QWidget* parent = nullptr);
    ~HotkeyRow() override;

    void setTexts(const QString& label, const QString& description);
    QString binding() const { return binding_; }
    // Shows a value from outside (a restore of the defaults) without emitting bindingChanged.
    void setBinding(const QString& value);
    QString defaultValue() const { return defaultValue_; }
    bool isRecording() const { return recording_; }
    std::optional<QString> pendingModifier() const { return pendingModifier_; }

    void toggleRecording();
    void stopRecording();
    // The clear button's action.
    void clear();

    // "__cancel__" for Escape, "" when the key cannot be recorded, else the combination.
    static QString keyComboString(const InputEvent& event);
    // Always consumes the event.
    bool handleKeyDown(const InputEvent& event);
    // Never consumes the event.
    bool handleFlagsChanged(const InputEvent& event);
    static std::optional<QString> modifierName(quint16 keyCode);
    static bool isModifierDown(const InputEvent& event);

    QAbstractButton* hotkeyButton() const { return button_; }
    QAbstractButton* clearButton() const { return clear_; }

signals:
    // A completed recording or a clear wrote a new string.
    void bindingChanged(const QString& value);

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void write(const QString& value);
    void refresh();

    RowLabelStack* texts_ = nullptr;
    QAbstractButton* button_ = nullptr;
    QAbstractButton* clear_ = nullptr;
    HotkeyManager& hotkeys_;
    InputEvents& events_;
    QString binding_;
    QString defaultValue_;
    bool recording_ = false;
    MonitorToken localMonitor_ = 0;
    MonitorToken flagsMonitor_ = 0;
    std::optional<QString> pendingModifier_;

    static QPointer<HotkeyRow> activeRecorder_;
};

} // namespace ostrel
