#include "platform/linux/LinuxDesktopServices.h"

#include "platform/AppIdentity.h"
#include "platform/PlatformError.h"
#include "platform/linux/QtLocalEvents.h"
#include "platform/linux/X11CaptureStream.h"
#include "platform/linux/X11Desktop.h"
#include "platform/linux/X11InputMonitor.h"
#include "platform/linux/X11KeyTap.h"
#include "runtime/Executor.h"
#include "runtime/FailureLog.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace ostrel {

LinuxWindowServer::LinuxWindowServer(std::shared_ptr<X11Desktop> x11) : x11_(std::move(x11)) {
    const auto watch = [this](QScreen* screen) {
        QObject::connect(screen, &QScreen::geometryChanged, this, &WindowServer::didChangeScreenParameters);
    };
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        for (QScreen* screen : QGuiApplication::screens()) watch(screen);
        QObject::connect(app, &QGuiApplication::screenAdded, this, [this, watch](QScreen* screen) {
            watch(screen);
            emit didChangeScreenParameters();
        });
        QObject::connect(app, &QGuiApplication::screenRemoved, this, &WindowServer::didChangeScreenParameters);
        QObject::connect(app, &QGuiApplication::primaryScreenChanged, this, &WindowServer::didChangeScreenParameters);
    }
}
LinuxWindowServer::~LinuxWindowServer() = default;

std::optional<QList<WindowInfo>> LinuxWindowServer::windowList(unsigned options, quint32 relativeToWindow) const {
    if (!x11_) return std::nullopt;
    auto list = x11_->windowList();
    if (!list) return std::nullopt;
    const bool onScreen = options & WindowListOption::onScreenOnly;
    if ((options & WindowListOption::includingWindow) && !onScreen) {
        list->removeIf([&](const WindowInfo& w) { return w.number != relativeToWindow; });
        return list;
    }
    if (onScreen) list->removeIf([](const WindowInfo& w) { return !w.isOnscreen; });
    if (options & WindowListOption::excludeDesktopElements)
        list->removeIf([](const WindowInfo& w) { return w.layer == WindowLayer::desktop; });
    return list;
}

std::optional<QImage> LinuxWindowServer::windowImage(quint32 windowNumber, const CGRect& bounds) const {
    if (!x11_) return std::nullopt;
    auto image = x11_->windowImage(windowNumber);
    if (!image || bounds.isNull()) return image;
    // Bounds are global; the picture starts at the window's own origin.
    const auto window = x11_->window(windowNumber);
    if (!window) return image;
    const QRect crop(int(bounds.origin.x - window->bounds.origin.x), int(bounds.origin.y - window->bounds.origin.y),
                     int(bounds.width()), int(bounds.height()));
    const QRect inside = crop.intersected(image->rect());
    if (inside.isEmpty()) return std::nullopt;
    // The window's own bounds: the picture as read, without a second full-size copy.
    if (inside == image->rect()) return image;
    return image->copy(inside);
}

LinuxInputEvents::LinuxInputEvents(std::shared_ptr<X11Desktop> x11, Clock* clock)
    : x11_(std::move(x11)), clock_(clock ? clock : &Clock::shared()) {}
LinuxInputEvents::~LinuxInputEvents() = default;

MonitorToken LinuxInputEvents::addGlobalMonitor(quint64 mask, std::function<void(const InputEvent&)> handler) {
    if (!x11_ || !handler) return 0;
    if (!listener_) {
        std::weak_ptr<Monitors> weak = monitors_;
        listener_ = X11InputMonitor::start(
            x11_->display(), *clock_,
            [weak](const InputEvent& event) {
                Executor::main()->post([weak, event] {
                    if (auto monitors = weak.lock()) dispatch(*monitors, event);
                });
            },
            posted_);
        if (!listener_) return 0;
    }
    const MonitorToken token = nextToken_++;
    monitors_->installed.insert(token, Monitor{mask, std::move(handler)});
    return token;
}

MonitorToken LinuxInputEvents::addLocalMonitor(quint64 mask, std::function<bool(const InputEvent&)> handler) {
    if (!handler || !QCoreApplication::instance()) return 0;
    if (!localEvents_)
        localEvents_ =
            std::make_unique<QtLocalEvents>(*clock_, [this](const InputEvent& e) { return dispatchLocal(e); });
    const MonitorToken token = nextToken_++;
    localMonitors_.insert(token, LocalMonitor{mask, std::move(handler)});
    return token;
}

void LinuxInputEvents::removeMonitor(MonitorToken token) {
    if (localMonitors_.remove(token)) {
        if (localMonitors_.isEmpty()) localEvents_.reset();
        return;
    }
    if (!monitors_->installed.remove(token)) return;
    // The last one gone, nothing listens any more.
    if (monitors_->installed.isEmpty()) listener_.reset();
}

bool LinuxInputEvents::dispatchLocal(const InputEvent& event) {
    const quint64 bit = eventMask(event.type);
    QList<MonitorToken> tokens = localMonitors_.keys();
    std::sort(tokens.begin(), tokens.end());
    for (MonitorToken token : tokens) {
        const auto it = localMonitors_.constFind(token);
        if (it == localMonitors_.constEnd() || !(it->mask & bit)) continue;
        const auto handler = it->handler; // the handler may remove its own monitor
        bool consumed = false;
        invokeGuarded([&] { consumed = handler(event); }, "local input monitor");
        if (consumed) return true;
    }
    return false;
}

namespace {
// Whether an event the X server saw goes to this program's own windows, which hand it to the
// local monitors instead; only where Qt itself is on that X server.
bool boundForThisProgram(const InputEvent& event) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
    switch (event.type) {
    case EventType::keyDown:
    case EventType::keyUp:
    case EventType::flagsChanged:
        return QGuiApplication::focusWindow() != nullptr;
    default:
        return QGuiApplication::topLevelAt(QPoint(int(event.location.x), int(event.location.y))) != nullptr;
    }
}
} // namespace

void LinuxInputEvents::dispatch(Monitors& monitors, const InputEvent& event) {
    if (boundForThisProgram(event)) return;
    const quint64 bit = eventMask(event.type);
    // A handler may add or remove monitors: go by the tokens there were, skipping removed ones.
    QList<MonitorToken> tokens = monitors.installed.keys();
    std::sort(tokens.begin(), tokens.end()); // in the order they were added
    for (MonitorToken token : tokens) {
        const auto it = monitors.installed.constFind(token);
        if (it == monitors.installed.constEnd() || !(it->mask & bit)) continue;
        const auto handler = it->handler; // the handler may remove its own monitor
        invokeGuarded([&] { handler(event); }, "global input monitor");
    }
}

std::shared_ptr<KeyEventTap> LinuxInputEvents::createKeyEventTap(KeyTapCallback callback) {
    if (!x11_) return nullptr;
    return X11KeyTap::make(x11_->display(), std::move(callback), posted_);
}

bool LinuxInputEvents::canCreateKeyEventTap() { return x11_ && x11_->hasXInput2(); }

bool LinuxInputEvents::focusedBy(const EventDestination& destination) const {
    if (!destination.processIdentifier) return true;
    const auto active = x11_->activeWindow();
    const auto window = active ? x11_->window(*active) : std::nullopt;
    return window && window->ownerProcessIdentifier == *destination.processIdentifier;
}

bool LinuxInputEvents::postKeyEvent(const SyntheticKeyEvent& event, EventSourceState, EventDestination destination) {
    if (!x11_ || !focusedBy(destination)) return false;
    if (!event.unicode.isEmpty()) return event.keyDown ? x11_->typeText(event.unicode, posted_.get()) : true;
    return x11_->postKey(event.keyCode, event.keyDown, event.flags, posted_.get());
}

quint64 LinuxInputEvents::markInput() { return x11_ ? x11_->markPostedInput(*posted_) : 0; }

QCoro::Task<bool> LinuxInputEvents::postedKeysSettled() {
    // A batch's end reaches the tap's grab connection behind what it caught, a moment after the
    // batch was sent; a tap that stopped reading is not waited for long.
    const std::shared_ptr<PostedEventLedger> posted = posted_;
    Clock& clock = clock_ ? *clock_ : Clock::shared();
    const quint64 batch = posted->lastBatch();
    const Clock::Duration deadline = clock.uptime() + std::chrono::milliseconds(250);
    while (!posted->caughtHeardThrough(batch)) {
        if (clock.uptime() >= deadline) co_return false;
        auto waiting = clock.sleep(std::chrono::milliseconds(1));
        co_await waiting;
    }
    co_return true;
}

bool LinuxInputEvents::postMouseEvent(const SyntheticMouseEvent& event, EventSourceState,
                                      EventDestination destination) {
    if (!x11_ || !focusedBy(destination)) return false;
    return x11_->postMouse(event.type, event.location, posted_.get());
}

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

bool LinuxWindowServer::hasCompositingManager() const {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
    // No connection of our own to ask: assume the common case, a composited desktop.
    return !x11_ || x11_->hasCompositingManager();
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

QCoro::Task<std::optional<ShareableWindow>> LinuxWindowServer::shareableWindow(quint32 windowNumber) {
    if (!x11_) throw PlatformUnavailableError(QStringLiteral("window capture"));
    const auto window = x11_->window(windowNumber);
    if (!window) co_return std::nullopt;
    co_return ShareableWindow{window->number, window->ownerProcessIdentifier,
                              AppIdentity::bundleIdentifier(window->ownerName), window->bounds};
}

std::shared_ptr<WindowCaptureStream>
LinuxWindowServer::makeCaptureStream(const ShareableWindow& window, const CaptureStreamConfiguration& configuration,
                                     std::shared_ptr<Executor> sampleQueue, WindowCaptureStream::Handlers handlers) {
    if (!x11_ || !sampleQueue) throw PlatformUnavailableError(QStringLiteral("window capture"));
    return std::make_shared<X11CaptureStream>(x11_, window.number, configuration, std::move(sampleQueue),
                                              std::move(handlers), Clock::shared());
}

} // namespace ostrel
