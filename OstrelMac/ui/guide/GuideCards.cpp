#include "ui/guide/GuideCards.h"

#include "ui/mainwindow/MainWindowStyle.h"
#include "ui/parts/Palette.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WidgetStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace ostrel {

namespace {

PillButton::Look pillLook(ActionPillButton::Prominence prominence) {
    PillButton::Look look;
    const bool primary = prominence == ActionPillButton::Prominence::primary;
    look.foreground = primary ? QColor(Qt::white) : Palette::accentBlue();
    look.background = primary ? Palette::accentBlue() : Palette::accentBlue(0.08);
    look.radius = 10;
    look.padding = QMargins(14, 9, 14, 9);
    look.textPoints = 12;
    look.textWeight = QFont::DemiBold;
    return look;
}

} // namespace

ActionPillButton::ActionPillButton(const QString& title, Prominence prominence, QWidget* parent)
    : PillButton(QString(), title, pillLook(prominence), parent), prominence_(prominence) {
    setCursor(Qt::PointingHandCursor);
}

} // namespace ostrel
