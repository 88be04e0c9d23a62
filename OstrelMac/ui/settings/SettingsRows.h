#pragma once
// The settings window's shared pieces: a titled section, a labelled row whose control sits
// beside its texts when there is room and below them otherwise, a labelled switch, a caption
// and value row, the white card the rows sit on and the divider between rows. They store
// nothing and look nothing up: the pane hands in localised texts and reacts to the changes.

#include <QAbstractButton>
#include <QString>
#include <QWidget>

class QGridLayout;
class QLabel;
class QVBoxLayout;

namespace ostrel {
class RowLabelStack;
}

namespace ostrel {

class SettingsSection : public QWidget {
    Q_OBJECT
public:
    // `header` (may be null) sits at the end of the title line; the section owns both widgets.
    SettingsSection(const QString& title, const QString& subtitle, QWidget* header, QWidget* content,
                    QWidget* parent = nullptr);
    void setTexts(const QString& title, const QString& subtitle);
    QString title() const;
    QString subtitle() const;

private:
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
};

class AdaptiveControlRow : public QWidget {
    Q_OBJECT
public:
    // Texts narrower than this put the control below them.
    static constexpr int minimumTextWidth = 220;

    AdaptiveControlRow(const QString& label, const QString& description, QWidget* control, QWidget* parent = nullptr);
    void setTexts(const QString& label, const QString& description);
    bool isStacked() const { return stacked_; }
    QWidget* control() const { return control_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    // The control's natural width can change with what it shows.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void arrange(int width);

    RowLabelStack* texts_ = nullptr;
    QWidget* control_ = nullptr;
    QGridLayout* grid_ = nullptr;
    bool stacked_ = false;
};

// The label (13 pt semibold) over its description (12 pt grey) that every row starts with.
class RowLabelStack : public QWidget {
    Q_OBJECT
public:
    RowLabelStack(const QString& label, const QString& description, QWidget* parent = nullptr);
    void setTexts(const QString& label, const QString& description);
    QString label() const;
    QString description() const;

private:
    QLabel* label_ = nullptr;
    QLabel* description_ = nullptr;
};

// The accent-tinted on/off switch of a setting row.
class SettingsSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit SettingsSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {38, 22}; }

protected:
    void paintEvent(QPaintEvent*) override;
};

// A labelled switch. Flipping it emits toggled() and changes nothing else; setOn() shows a value
// without emitting.
class ToggleSettingRow : public QWidget {
    Q_OBJECT
public:
    ToggleSettingRow(const QString& label, const QString& description, bool isOn, QWidget* parent = nullptr);
    void setTexts(const QString& label, const QString& description);
    bool isOn() const;
    void setOn(bool on);
    SettingsSwitch* toggle() const { return switch_; }
    RowLabelStack* texts() const { return texts_; }

signals:
    void toggled(bool on);

private:
    RowLabelStack* texts_ = nullptr;
    SettingsSwitch* switch_ = nullptr;
};

// A small caption over a selectable value that wraps (a command line, a path).
class MCPIntegrationInfoRow : public QWidget {
    Q_OBJECT
public:
    MCPIntegrationInfoRow(const QString& label, const QString& value, bool monospace, QWidget* parent = nullptr);
    void setTexts(const QString& label, const QString& value);
    QString value() const;
    QLabel* valueLabel() const { return value_; }

private:
    QLabel* label_ = nullptr;
    QLabel* value_ = nullptr;
};

// The white card of a settings section: radius 14, a 1 pt #F1F5F9 outline and a faint shadow.
// Rows are stacked without spacing; `inset` pads cards whose content brings no insets of its own.
class SettingsCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int shadowRoom = 4;
    explicit SettingsCard(QWidget* parent = nullptr, QMargins inset = {});
    void addRow(QWidget* row);
    // Adds a SectionDivider and then the row when rows are already there.
    void addDividedRow(QWidget* row);
    QVBoxLayout* rows() const { return rows_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QVBoxLayout* rows_ = nullptr;
};

// A 1 pt line across the row, #F8FAFC.
class SectionDivider : public QWidget {
    Q_OBJECT
public:
    explicit SectionDivider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

} // namespace ostrel
