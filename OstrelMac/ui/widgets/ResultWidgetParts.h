#pragma once
// Small pieces the result widgets and their previews share: a symbol drawn as a plain button,
// a text on a capsule (badges), the hairline separator between sections, and the scroll bar of
// a streaming answer.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QMargins>
#include <QString>
#include <QWidget>

class QScrollArea;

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

// The vertical scroll bar shows while the content is taller than the view and hides otherwise,
// as with Qt::ScrollBarAsNeeded, whose scroll area asks a content of height-for-width for its
// height at each width the bar could leave it (about fifteen) at every change: each of those
// lays a long answer out again. Kept on while needed, the bar leaves one width to ask for.
void showScrollBarWhileNeeded(QScrollArea* scroll);

} // namespace ostrel
