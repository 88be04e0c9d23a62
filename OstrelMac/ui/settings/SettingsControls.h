#pragma once
// Controls the settings panes share: a segmented choice of stored text values, the symbol and
// text line that describes the current choice, and small helpers that lay out a pane.

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QButtonGroup;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace ostrel {

class HotkeyManager;
class InputEvents;
class Pasteboard;
class PermissionManager;
class UserDefaults;
class Workspace;

// What the settings window hands every pane: the stores and desktop services it works with and
// the window's save action, which shows the saved notice.
struct SettingsPaneContext {
    UserDefaults& defaults;
    Workspace& workspace;
    Pasteboard& pasteboard;
    InputEvents& events;
    HotkeyManager& hotkeys;
    PermissionManager& permissions;
    std::function<void()> onSave;
};

// One segment per value; a value none of the segments holds selects none. A click on another
// segment emits valueChanged; setValue() does not.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    struct Segment {
        QString value;
        QString label;
    };
    explicit SegmentedControl(QList<Segment> segments, QWidget* parent = nullptr);
    void setValue(const QString& value);
    QString value() const { return value_; }
    // -1 when no segment holds the value.
    int selectedIndex() const;
    QAbstractButton* segment(int index) const;
    // Chooses a segment as a click would.
    void choose(int index);

signals:
    void valueChanged(const QString& value);

private:
    QList<Segment> segments_;
    QList<QAbstractButton*> buttons_;
    QString value_;
};

// A symbol and a 12 pt grey text on one line, under a control.
class ChoiceDescriptionLine : public QWidget {
    Q_OBJECT
public:
    explicit ChoiceDescriptionLine(QWidget* parent = nullptr);
    void show(const QString& symbol, const QString& text);
    QString symbol() const { return symbol_; }
    QString text() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString symbol_;
    QLabel* text_ = nullptr;
};

namespace settingsui {

// A pane's column: leading-aligned, 32 pt between sections.
QVBoxLayout* paneColumn(QWidget* pane);
QLabel* text(const QString& value, double points, int weight, unsigned colour, QWidget* parent);
// A plain text button without a bezel, 12 pt semibold in the accent colour unless told.
QAbstractButton* linkButton(const QString& title, QWidget* parent, double points = 12);
// A stored Boolean, true when absent unless told.
bool flag(UserDefaults& defaults, const QString& key, bool absent);
QString string(UserDefaults& defaults, const QString& key, const QString& absent);

} // namespace settingsui

} // namespace ostrel
