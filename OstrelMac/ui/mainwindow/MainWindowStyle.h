#pragma once
// Small painting helpers the main window's views share.

#include "ui/parts/WrappingLabel.h"
#include "ui/widgets/WidgetStyle.h"

#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QString>
#include <QWidget>

namespace ostrel::mainwindow {

inline void fill(QWidget* widget, const QColor& colour) {
    widget->setAutoFillBackground(true);
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, colour);
    widget->setPalette(pal);
}

// One colour for a label's, a field's and a button's text alike.
inline void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, colour);
    pal.setColor(QPalette::Text, colour);
    pal.setColor(QPalette::ButtonText, colour);
    widget->setPalette(pal);
}

inline QLabel* label(const QString& text, double points, QFont::Weight weight, const QColor& colour, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(widgetFont(points, weight));
    setTextColour(l, colour);
    return l;
}

// A label of as many lines as its text needs, up to `maxWidth` wide.
inline QLabel* wrappingLabel(const QString& text, double points, QFont::Weight weight, const QColor& colour,
                             int maxWidth, QWidget* parent) {
    auto* l = new WrappingLabel(text, parent);
    l->setFont(widgetFont(points, weight));
    setTextColour(l, colour);
    l->setMaximumWidth(maxWidth);
    return l;
}

} // namespace ostrel::mainwindow
