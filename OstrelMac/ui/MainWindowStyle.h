#pragma once
// Small painting helpers the main window's views share.

#include "ui/WidgetStyle.h"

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

inline QLabel* label(const QString& text, double points, QFont::Weight weight, const QColor& colour, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(widgetFont(points, weight));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
    return l;
}

} // namespace ostrel::mainwindow
