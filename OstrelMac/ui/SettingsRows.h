#pragma once
// The settings window's shared pieces: a titled section, a labelled row whose control sits
// beside its texts when there is room and below them otherwise, and the divider between rows.

#include <QString>
#include <QWidget>

class QGridLayout;
class QLabel;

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

    QLabel* label_ = nullptr;
    QLabel* description_ = nullptr;
    QWidget* texts_ = nullptr;
    QWidget* control_ = nullptr;
    QGridLayout* grid_ = nullptr;
    bool stacked_ = false;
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
