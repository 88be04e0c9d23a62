#include "ui/parts/CursorShapes.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace ostrel {

void loadCursorShapes() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    static constexpr Qt::CursorShape kShapes[] = {
        Qt::ArrowCursor,      Qt::PointingHandCursor, Qt::IBeamCursor,   Qt::OpenHandCursor,
        Qt::ClosedHandCursor, Qt::SizeVerCursor,      Qt::SizeHorCursor, Qt::SplitVCursor,
        Qt::SplitHCursor,     Qt::ForbiddenCursor,    Qt::WaitCursor,    Qt::BusyCursor,
    };
    for (QScreen* screen : QGuiApplication::screens()) {
        // A native window that is never shown: setting a shape on it loads the shape for its screen.
        QWindow window(screen);
        window.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
        window.setGeometry(QRect(screen->geometry().topLeft(), QSize(1, 1)));
        window.create();
        for (const Qt::CursorShape shape : kShapes) window.setCursor(QCursor(shape));
    }
}

} // namespace ostrel
