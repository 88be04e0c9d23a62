#include "platform/linux/QtLocalEvents.h"

#include "platform/linux/X11KeyTable.h"
#include "platform/linux/X11KeyTap.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWindow>

namespace ostrel {

QtLocalEvents::QtLocalEvents(Clock& clock, std::function<bool(const InputEvent&)> sink)
    : clock_(clock), sink_(std::move(sink)) {
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
}

QtLocalEvents::~QtLocalEvents() {
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

std::optional<InputEvent> QtLocalEvents::translate(const QEvent& event, quint64& flags) {
    InputEvent e;
    switch (event.type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto& key = static_cast<const QKeyEvent&>(event);
        const bool down = event.type() == QEvent::KeyPress;
        // The X11 keysym of the key as typed without modifiers is what the key tables know.
        const auto mac = macKeyCodeForX11Keysym(key.nativeVirtualKey());
        if (!mac) return std::nullopt;
        // A modifier key changes the flags; held, it repeats nothing.
        const bool modifier = X11KeyTap::flagsAfter(0, *mac, true) != 0;
        if (modifier && key.isAutoRepeat()) return std::nullopt;
        flags = X11KeyTap::flagsAfter(flags, *mac, down);
        e.type = modifier ? EventType::flagsChanged : (down ? EventType::keyDown : EventType::keyUp);
        e.keyCode = *mac;
        e.isAutorepeat = key.isAutoRepeat();
        e.characters = key.text();
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
        const auto& mouse = static_cast<const QMouseEvent&>(event);
        const bool down = event.type() != QEvent::MouseButtonRelease;
        if (event.type() == QEvent::MouseMove)
            e.type = mouse.buttons() & Qt::LeftButton ? EventType::leftMouseDragged : EventType::mouseMoved;
        else if (mouse.button() == Qt::LeftButton)
            e.type = down ? EventType::leftMouseDown : EventType::leftMouseUp;
        else if (mouse.button() == Qt::RightButton)
            e.type = down ? EventType::rightMouseDown : EventType::rightMouseUp;
        else
            e.type = down ? EventType::otherMouseDown : EventType::otherMouseUp;
        e.location = CGPoint{mouse.globalPosition().x(), mouse.globalPosition().y()};
        e.clickCount = event.type() == QEvent::MouseButtonDblClick ? 2 : event.type() == QEvent::MouseMove ? 0 : 1;
        break;
    }
    case QEvent::Wheel: {
        const auto& wheel = static_cast<const QWheelEvent&>(event);
        e.type = EventType::scrollWheel;
        e.location = CGPoint{wheel.globalPosition().x(), wheel.globalPosition().y()};
        break;
    }
    default:
        return std::nullopt;
    }
    e.flags = flags;
    return e;
}

bool QtLocalEvents::eventFilter(QObject* watched, QEvent* event) {
    // Each input event once, as its window gets it (Qt hands it on to the widget inside too).
    if (!watched->isWindowType()) return false;
    auto e = translate(*event, flags_);
    if (!e) return false;
    e->timestamp = clock_.uptimeSeconds();
    return sink_(*e);
}

} // namespace ostrel
