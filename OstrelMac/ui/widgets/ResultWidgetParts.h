#pragma once
// Small pieces the result widgets and their previews share: a symbol drawn as a plain button,
// a text on a capsule (badges), and the hairline separator between sections.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QMargins>
#include <QString>
#include <QWidget>

namespace ostrel {

// A symbol centred in a fixed frame, clickable, without a look of its own.
class SymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    SymbolButton(QString symbol, double points, QColor color, QSize frame, QWidget* parent = nullptr);
    const QString& symbol() const { return symbol_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString symbol_;
    double points_;
    QColor color_;
};

// One line of text on a filled capsule.
class CapsuleLabel : public QWidget {
    Q_OBJECT
public:
    CapsuleLabel(QString text, QFont font, QColor foreground, QColor background, QMargins padding,
                 QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    QFont font_;
    QColor foreground_;
    QColor background_;
    QMargins padding_;
};

// A full-width line, 1 high, in `color`.
QWidget* hairline(const QColor& color, QWidget* parent = nullptr);

} // namespace ostrel
