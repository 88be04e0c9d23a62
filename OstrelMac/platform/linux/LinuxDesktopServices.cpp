#include "platform/linux/LinuxDesktopServices.h"

#include "platform/PlatformError.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace ostrel {

QList<Screen> LinuxWindowServer::screens() const {
    QList<Screen> out;
    QList<QScreen*> all = QGuiApplication::screens();
    // The primary screen comes first, as the platform lists it.
    if (QScreen* primary = QGuiApplication::primaryScreen(); primary && all.removeOne(primary)) all.prepend(primary);
    quint32 number = 1;
    for (QScreen* s : all) {
        const QRect g = s->geometry();
        const QRect v = s->availableGeometry();
        out.append(Screen{number++, CGRect(g.x(), g.y(), g.width(), g.height()),
                          CGRect(v.x(), v.y(), v.width(), v.height()), s->devicePixelRatio(), s->name()});
    }
    return out;
}

std::optional<CGPoint> LinuxWindowServer::pointerLocation() const {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return std::nullopt;
    const QPoint p = QCursor::pos();
    return CGPoint{double(p.x()), double(p.y())};
}

bool LinuxWindowServer::warpPointer(CGPoint point) {
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) return false;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    const QPoint target(int(std::lround(point.x)), int(std::lround(point.y)));
    QCursor::setPos(target);
    return QCursor::pos() == target;
}

bool LinuxWindowServer::showOnAllSpaces(QWindow& window) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
    if (!window.flags().testFlag(Qt::WindowDoesNotAcceptFocus)) return false;
    window.setFlags(window.flags() | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint);
    return true;
}

bool LinuxWindowServer::isMouseButtonDown(MouseButton button) const {
    const Qt::MouseButtons held = QGuiApplication::mouseButtons();
    switch (button) {
    case MouseButton::left:
        return held & Qt::LeftButton;
    case MouseButton::right:
        return held & Qt::RightButton;
    case MouseButton::other:
        return held & ~(Qt::LeftButton | Qt::RightButton);
    }
    return false;
}

QCoro::Task<std::optional<ShareableWindow>> LinuxWindowServer::shareableWindow(quint32) {
    throw PlatformUnavailableError(QStringLiteral("window capture"));
    co_return std::nullopt;
}

std::shared_ptr<WindowCaptureStream> LinuxWindowServer::makeCaptureStream(const ShareableWindow&,
                                                                          const CaptureStreamConfiguration&,
                                                                          std::shared_ptr<Executor>,
                                                                          WindowCaptureStream::Handlers) {
    throw PlatformUnavailableError(QStringLiteral("window capture"));
}

} // namespace ostrel
