#pragma once
// The guide's keyboard panel: a drawing of a PC keyboard with the dictation and screenshot
// keys marked, and two callouts naming the hotkeys. The drawing takes no input; a marked key
// turns solid once the guide has seen its hotkey pressed for real.

#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>

namespace ostrel {

class KeyboardLayout : public QWidget {
    Q_OBJECT
public:
    struct KeyDef {
        QString id;
        QString label;
        double unitWidth = 1;
    };
    enum class Look { plain, target, confirmed };

    KeyboardLayout(QString transcriptKeyID, QString screenshotKeyID, bool transcriptConfirmed, bool screenshotConfirmed,
                   QWidget* parent = nullptr);

    static constexpr double keySpacing = 3;
    static constexpr double rowSpacing = 3;
    static constexpr double keyRadius = 5;

    // The five rows, top to bottom ("updown" holds the place of the half-height up and down keys).
    static const QList<QList<KeyDef>>& rows();
    // The key unit and height for an offered width, and a row's gap, which makes every row
    // exactly as wide as the offered width.
    static double unit(double width);
    static double keyHeight(double unit);
    static double rowGap(const QList<KeyDef>& row, double unit);

    struct PlacedKey {
        QString id;
        QString label;
        QRectF rect;
    };
    // Every drawn cap at this width, with "up" and "down" in place of "updown".
    static QList<PlacedKey> placedKeys(double width);

    Look lookOf(const QString& keyID) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString transcriptKeyID_;
    QString screenshotKeyID_;
    bool transcriptConfirmed_;
    bool screenshotConfirmed_;
};

// The key a lone modifier hotkey marks ("R⌃" → "rctrl", "L⌥" → "lalt", "⇪" → "caps"); none ("")
// for anything else, Fn included: a PC keyboard draws no Fn key.
QString keyIDForHotkey(const QString& hotkey);

class GuideKeyboardHero : public QWidget {
    Q_OBJECT
public:
    GuideKeyboardHero(QString transcriptKey, QString screenshotKey, bool transcriptConfirmed, bool screenshotConfirmed,
                      QWidget* parent = nullptr);

    KeyboardLayout* keyboard() const { return keyboard_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    KeyboardLayout* keyboard_;
};

// One callout line under the keyboard: a down arrow and a finished text.
class ArrowCallout : public QWidget {
    Q_OBJECT
public:
    explicit ArrowCallout(const QString& text, QWidget* parent = nullptr);
    QString text() const;
};

} // namespace ostrel
