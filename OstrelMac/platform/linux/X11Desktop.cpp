#include "platform/linux/X11Desktop.h"

#include "platform/ImageBufferPool.h"
#include "platform/linux/X11ClientProcess.h"
#include "platform/linux/X11KeyTable.h"
#include "platform/linux/X11PostedEvents.h"
#include "platform/linux/X11Xcb.h"
#include "runtime/Clock.h"

#include <xcb/composite.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <QHash>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace ostrel {

namespace {

constexpr quint32 kShiftL = 0xffe1, kControlL = 0xffe3, kAltL = 0xffe9;
// Time for the focused program's toolkit to read a changed key map.
constexpr auto kRemapSettle = std::chrono::milliseconds(60);

} // namespace

std::shared_ptr<X11Desktop> X11Desktop::connect(const QString& display, Clock* clock) {
    int screenNumber = 0;
    xcb_connection_t* c = connectToDisplay(display, &screenNumber);
    if (!c) return nullptr;
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c, &xcb_test_id);
    if (!xtest || !xtest->present) {
        xcb_disconnect(c);
        return nullptr;
    }
    auto desktop = std::shared_ptr<X11Desktop>(new X11Desktop());
    desktop->connection_ = c;
    desktop->clock_ = clock;
    desktop->display_ = display;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    desktop->screen_ = it.data;
    desktop->screenNumber_ = screenNumber;
    desktop->symbols_ = xcb_key_symbols_alloc(c);
    // Naming a window's pixmap needs 0.2.
    const xcb_query_extension_reply_t* composite = xcb_get_extension_data(c, &xcb_composite_id);
    if (composite && composite->present) {
        Freed version(xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
        desktop->composite_ = version && (version->major_version > 0 || version->minor_version >= 2);
    }
    desktop->clientIds_ = x11AnswersClientIds(c);
    return desktop;
}

X11Desktop::~X11Desktop() {
    // Never leave a modifier held down on the user's keyboard.
    if (heldFlags_ != 0) releaseHeldModifiers();
    if (symbols_) xcb_key_symbols_free(symbols_);
    if (connection_) xcb_disconnect(connection_);
}

void X11Desktop::sync() const {
    std::lock_guard lock(mutex_);
    Freed reply(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

quint32 X11Desktop::atom(const char* name) const {
    std::lock_guard lock(mutex_);
    if (auto it = atoms_.constFind(name); it != atoms_.constEnd()) return *it;
    Freed reply(
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, quint16(strlen(name)), name), nullptr));
    const quint32 value = reply ? reply->atom : quint32(XCB_ATOM_NONE);
    atoms_.insert(name, value);
    return value;
}

bool X11Desktop::hasXInput2() const {
    std::lock_guard lock(mutex_);
    if (xcb_connection_has_error(connection_)) return false;
    if (!xinput2_) {
        Freed version(
            xcb_input_xi_query_version_reply(connection_, xcb_input_xi_query_version(connection_, 2, 0), nullptr));
        xinput2_ = version && version->major_version >= 2;
    }
    return *xinput2_;
}

bool X11Desktop::hasCompositingManager() const {
    std::lock_guard lock(mutex_);
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screenNumber_);
    const quint32 selection = atom(name.constData());
    if (selection == XCB_ATOM_NONE) return false;
    Freed owner(xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection), nullptr));
    return owner && owner->owner != XCB_NONE;
}

std::optional<QByteArray> X11Desktop::property(quint32 window, quint32 prop, quint32 type, quint32 maxLength) const {
    Freed reply(xcb_get_property_reply(connection_, xcb_get_property(connection_, 0, window, prop, type, 0, maxLength),
                                       nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
    const int length = xcb_get_property_value_length(reply.reply);
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.reply)), length);
}

std::optional<QString> X11Desktop::windowClass(quint32 number) const {
    std::lock_guard lock(mutex_);
    const auto value = property(number, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    if (!value) return std::nullopt;
    // "instance\0class\0"
    const QList<QByteArray> parts = value->split('\0');
    if (parts.size() >= 2 && !parts[1].isEmpty()) return QString::fromLocal8Bit(parts[1]);
    return std::nullopt;
}

int X11Desktop::layerOfType(quint32 window) const {
    // Panels, menus and the desktop itself are not application windows: they get the window
    // levels the window list's callers know (the desktop below 0, docks 20, menus 101 and so on).
    const auto types = property(window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM);
    if (!types) return 0;
    const auto* ids = reinterpret_cast<const quint32*>(types->constData());
    const struct {
        const char* name;
        int layer;
    } levels[] = {{"_NET_WM_WINDOW_TYPE_DESKTOP", WindowLayer::desktop},
                  {"_NET_WM_WINDOW_TYPE_DOCK", WindowLayer::dock},
                  {"_NET_WM_WINDOW_TYPE_NOTIFICATION", WindowLayer::status},
                  {"_NET_WM_WINDOW_TYPE_MENU", WindowLayer::popUpMenu},
                  {"_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", WindowLayer::popUpMenu},
                  {"_NET_WM_WINDOW_TYPE_POPUP_MENU", WindowLayer::popUpMenu},
                  {"_NET_WM_WINDOW_TYPE_COMBO", WindowLayer::popUpMenu},
                  {"_NET_WM_WINDOW_TYPE_TOOLTIP", WindowLayer::popUpMenu},
                  {"_NET_WM_WINDOW_TYPE_DND", WindowLayer::popUpMenu}};
    // The first type the window names that this desktop knows decides.
    for (int i = 0; i < types->size() / 4; ++i) {
        for (const auto& level : levels)
            if (ids[i] == atom(level.name)) return level.layer;
        if (ids[i] == atom("_NET_WM_WINDOW_TYPE_NORMAL") || ids[i] == atom("_NET_WM_WINDOW_TYPE_DIALOG")) return 0;
    }
    return 0;
}

std::optional<WindowInfo> X11Desktop::describe(quint32 window) const {
    Freed attributes(
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
    Freed geometry(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    if (!attributes || !geometry) return std::nullopt;
    Freed origin(xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, screen_->root, 0, 0), nullptr));
    WindowInfo info;
    info.number = window;
    info.isOnscreen = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    info.bounds = CGRect(origin ? origin->dst_x : geometry->x, origin ? origin->dst_y : geometry->y, geometry->width,
                         geometry->height);
    if (const auto name = property(window, atom("_NET_WM_NAME"), atom("UTF8_STRING")); name && !name->isEmpty())
        info.title = QString::fromUtf8(*name);
    else if (const auto legacy = property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING); legacy && !legacy->isEmpty())
        info.title = QString::fromLatin1(*legacy);
    info.layer = layerOfType(window);
    const auto cls = property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    if (cls) {
        const QList<QByteArray> parts = cls->split('\0');
        info.ownerName = QString::fromLocal8Bit(parts.size() >= 2 ? parts[1] : parts.value(0));
    }
    info.ownerProcessIdentifier = processOf(window, cls.has_value());
    return info;
}

qint64 X11Desktop::processOf(quint32 window, bool namesAProgram) const {
    if (const auto pid = property(window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL); pid && pid->size() >= 4)
        if (const quint32 value = *reinterpret_cast<const quint32*>(pid->constData()); value != 0) return value;
    // Many toolkits (Tk, Motif, plain Xlib programs) set no _NET_WM_PID: the server knows the
    // process of the client that made the window, when that client is local. Only for a window
    // that names its program: a window manager's frame would name the window manager.
    if (!clientIds_ || !namesAProgram) return 0;
    // Any resource id names its client; the window's own does.
    return x11ClientProcess(connection_, window);
}

std::optional<QList<WindowInfo>> X11Desktop::windowList() const {
    std::lock_guard lock(mutex_);
    QList<quint32> bottomToTop;
    if (const auto stacking = property(screen_->root, atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 65536)) {
        const auto* ids = reinterpret_cast<const quint32*>(stacking->constData());
        for (int i = 0; i < stacking->size() / 4; ++i) bottomToTop << ids[i];
    } else {
        // No window manager: the root's children in stacking order, those that name a program.
        Freed tree(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, screen_->root), nullptr));
        if (!tree) return std::nullopt;
        const xcb_window_t* children = xcb_query_tree_children(tree.reply);
        for (int i = 0; i < xcb_query_tree_children_length(tree.reply); ++i)
            if (property(children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) bottomToTop << children[i];
    }
    QList<WindowInfo> list;
    for (auto it = bottomToTop.crbegin(); it != bottomToTop.crend(); ++it)
        if (auto info = describe(*it)) list << *info;
    return list;
}

std::optional<WindowInfo> X11Desktop::window(quint32 number) const {
    std::lock_guard lock(mutex_);
    return describe(number);
}

std::optional<quint32> X11Desktop::activeWindow() const {
    std::lock_guard lock(mutex_);
    if (const auto active = property(screen_->root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
        active && active->size() >= 4) {
        const quint32 id = *reinterpret_cast<const quint32*>(active->constData());
        if (id != 0) return id;
    }
    Freed focus(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    if (!focus || focus->focus <= XCB_INPUT_FOCUS_POINTER_ROOT || focus->focus == screen_->root) return std::nullopt;
    // The focus may sit on a child of the top-level window.
    xcb_window_t window = focus->focus;
    for (;;) {
        Freed tree(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
        if (!tree || tree->parent == screen_->root || tree->parent == XCB_NONE) break;
        window = tree->parent;
    }
    return window;
}

// Runs on its own thread once started; `events` is its connection, asked by that thread only
// (requestsSent() aside). Events are gathered until none is waiting, then one refresh answers them all.
struct X11Desktop::ActiveWindowWatch {
    std::shared_ptr<X11Desktop> events;
    xcb_window_t root = XCB_NONE;
    quint32 activeAtom = XCB_ATOM_NONE;
    QList<quint32> ownAtoms; // the active window's properties that its description reads
    QSet<quint32> topLevels; // the root's children, whose focus changes are selected
    xcb_window_t watched = XCB_NONE;
    int wakeFd = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;
    mutable std::mutex mutex; // guards `seen` and `onChange`
    std::optional<WindowInfo> seen;
    std::function<void(const std::optional<WindowInfo>&)> onChange;

    static constexpr quint32 kTopLevelMask = XCB_EVENT_MASK_FOCUS_CHANGE;
    static constexpr quint32 kActiveMask =
        XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;

    static std::unique_ptr<ActiveWindowWatch> start(const QString& display, Clock* clock) {
        auto watch = std::make_unique<ActiveWindowWatch>();
        watch->events = X11Desktop::connect(display, clock);
        if (!watch->events) return nullptr;
        watch->wakeFd = eventfd(0, EFD_CLOEXEC);
        if (watch->wakeFd < 0) return nullptr;
        X11Desktop& x = *watch->events;
        watch->root = x.screen_->root;
        watch->activeAtom = x.atom("_NET_ACTIVE_WINDOW");
        watch->ownAtoms = {x.atom("_NET_WM_NAME"), XCB_ATOM_WM_NAME, x.atom("_NET_WM_PID"), XCB_ATOM_WM_CLASS,
                           x.atom("_NET_WM_WINDOW_TYPE")};
        {
            std::lock_guard lock(x.mutex_);
            // Selected before the first reading, so that no change after it goes unheard.
            const quint32 rootMask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
            xcb_change_window_attributes(x.connection_, watch->root, XCB_CW_EVENT_MASK, &rootMask);
            Freed tree(xcb_query_tree_reply(x.connection_, xcb_query_tree(x.connection_, watch->root), nullptr));
            if (tree)
                for (int i = 0; i < xcb_query_tree_children_length(tree.reply); ++i)
                    watch->addTopLevel(xcb_query_tree_children(tree.reply)[i]);
        }
        watch->refresh();
        watch->thread = std::thread([w = watch.get()] { w->loop(); });
        return watch;
    }

    ~ActiveWindowWatch() {
        stopping = true;
        if (wakeFd >= 0) {
            const quint64 one = 1;
            [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
        }
        if (thread.joinable()) thread.join();
        if (wakeFd >= 0) ::close(wakeFd);
    }

    void select(xcb_window_t window, quint32 mask) {
        xcb_change_window_attributes(events->connection_, window, XCB_CW_EVENT_MASK, &mask);
    }

    void addTopLevel(xcb_window_t window) {
        topLevels.insert(window);
        select(window, window == watched ? kActiveMask : kTopLevelMask);
    }

    // The same answer activeWindow() and window() give, read on this connection.
    void refresh() {
        const std::optional<quint32> active = events->activeWindow();
        const xcb_window_t now = active.value_or(XCB_NONE);
        if (now != watched) {
            std::lock_guard lock(events->mutex_);
            // A window gone meanwhile only makes the server answer with an error event.
            if (watched != XCB_NONE) select(watched, topLevels.contains(watched) ? kTopLevelMask : 0);
            watched = now;
            if (watched != XCB_NONE) select(watched, kActiveMask);
        }
        std::optional<WindowInfo> info = active ? events->window(*active) : std::nullopt;
        std::function<void(const std::optional<WindowInfo>&)> tell;
        {
            std::lock_guard lock(mutex);
            seen = info;
            tell = onChange;
        }
        if (tell) tell(info);
    }

    // Whether the event may change the answer; keeps the top-level set as windows come and go.
    bool handle(const xcb_generic_event_t* event) {
        switch (event->response_type & 0x7f) {
        case XCB_PROPERTY_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (e->window == root) return e->atom == activeAtom;
            return e->window == watched && ownAtoms.contains(e->atom);
        }
        case XCB_FOCUS_IN:
        case XCB_FOCUS_OUT: {
            // A grab of the keyboard (a hotkey held) moves no focus.
            const auto* e = reinterpret_cast<const xcb_focus_in_event_t*>(event);
            return e->mode != XCB_NOTIFY_MODE_GRAB && e->mode != XCB_NOTIFY_MODE_UNGRAB;
        }
        case XCB_CREATE_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_create_notify_event_t*>(event);
            if (e->parent != root) return false;
            // It may have taken the focus before its focus changes were selected.
            addTopLevel(e->window);
            return true;
        }
        case XCB_REPARENT_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
            if (e->parent == root) {
                addTopLevel(e->window);
                return true;
            }
            topLevels.remove(e->window);
            return e->window == watched;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
            topLevels.remove(e->window);
            return e->window == watched;
        }
        case XCB_CONFIGURE_NOTIFY:
            return reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window == watched;
        case XCB_MAP_NOTIFY:
            return reinterpret_cast<const xcb_map_notify_event_t*>(event)->window == watched;
        case XCB_UNMAP_NOTIFY:
            return reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window == watched;
        default:
            return false;
        }
    }

    void loop() {
        xcb_connection_t* c = events->connection_;
        const int fd = xcb_get_file_descriptor(c);
        while (!stopping) {
            bool changed = false;
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                changed = handle(event) || changed;
                std::free(event);
            }
            // A server gone leaves the last answer.
            if (xcb_connection_has_error(c)) return;
            if (changed) {
                // The refresh's replies may bring more events: they are read before the next wait.
                refresh();
                continue;
            }
            xcb_flush(c);
            pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        }
    }
};

std::optional<WindowInfo> X11Desktop::activeWindowAsLastSeen() const {
    std::call_once(watchStarted_, [this] { watch_ = ActiveWindowWatch::start(display_, clock_); });
    if (!watch_) {
        const auto active = activeWindow();
        return active ? window(*active) : std::nullopt;
    }
    std::lock_guard lock(watch_->mutex);
    return watch_->seen;
}

void X11Desktop::watchActiveWindow(std::function<void(const std::optional<WindowInfo>&)> onChange) const {
    std::call_once(watchStarted_, [this] { watch_ = ActiveWindowWatch::start(display_, clock_); });
    std::optional<WindowInfo> now;
    if (watch_) {
        std::lock_guard lock(watch_->mutex);
        watch_->onChange = onChange;
        now = watch_->seen;
    } else {
        const auto active = activeWindow();
        now = active ? window(*active) : std::nullopt;
    }
    if (onChange) onChange(now);
}

quint64 X11Desktop::requestsSent() const {
    std::lock_guard lock(mutex_);
    quint64 sent = xcb_no_operation(connection_).sequence;
    xcb_flush(connection_);
    if (watch_) sent += watch_->events->requestsSent();
    return sent;
}

bool X11Desktop::activate(quint32 number) {
    std::lock_guard lock(mutex_);
    if (!describe(number)) return false;
    if (property(screen_->root, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW)) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = number;
        event.type = atom("_NET_ACTIVE_WINDOW");
        event.data.data32[0] = 2; // from a pager: the request is the user's
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 0, screen_->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    } else {
        const quint32 above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(connection_, number, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_PARENT, number, XCB_CURRENT_TIME);
    }
    Freed reply(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    return true;
}

std::optional<QImage> X11Desktop::windowImage(quint32 number) const {
    std::lock_guard lock(mutex_);
    Freed geometry(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, number), nullptr));
    if (!geometry || geometry->width == 0 || geometry->height == 0) return std::nullopt;
    if (composite_ && !redirecting_) {
        // Read before the windows move off-screen: there each is cleared and repaints a moment
        // later, and no caller waits for that.
        auto shown = drawableImage(number, 0, 0, geometry->width, geometry->height);
        const bool redirected = redirect();
        if (shown || !redirected) return shown;
    }
    if (redirecting_)
        if (auto image = compositeImage(number, geometry->width, geometry->height)) return image;
    return drawableImage(number, 0, 0, geometry->width, geometry->height);
}

void X11Desktop::startRedirecting() const {
    std::lock_guard lock(mutex_);
    redirect();
}

bool X11Desktop::redirect() const {
    if (redirecting_ || !composite_) return redirecting_;
    // Every top-level window is kept off-screen from now on (the server still shows them, as a
    // compositing manager would), so covered parts are drawn too. Automatic redirection sits
    // beside a compositing manager's own.
    Freed refused(xcb_request_check(connection_, xcb_composite_redirect_subwindows_checked(
                                                     connection_, screen_->root, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
    if (refused) return false;
    redirecting_ = true;
    // What was covered before was never drawn: every window repaints once.
    Freed tree(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, screen_->root), nullptr));
    if (tree)
        for (int i = 0; i < xcb_query_tree_children_length(tree.reply); ++i)
            xcb_clear_area(connection_, 1, xcb_query_tree_children(tree.reply)[i], 0, 0, 0, 0);
    xcb_flush(connection_);
    return true;
}

std::optional<QImage> X11Desktop::compositeImage(quint32 window, quint16 width, quint16 height) const {
    // The root's child that holds the window (its window manager frame, or itself) has the pixmap.
    xcb_window_t top = window;
    for (;;) {
        Freed tree(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, top), nullptr));
        if (!tree) return std::nullopt;
        if (tree->parent == screen_->root || tree->parent == XCB_NONE) break;
        top = tree->parent;
    }
    Freed topGeometry(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, top), nullptr));
    Freed offset(xcb_translate_coordinates_reply(connection_, xcb_translate_coordinates(connection_, window, top, 0, 0),
                                                 nullptr));
    if (!topGeometry || !offset) return std::nullopt;
    const xcb_pixmap_t pixmap = xcb_generate_id(connection_);
    Freed error(xcb_request_check(connection_, xcb_composite_name_window_pixmap_checked(connection_, top, pixmap)));
    if (error) return std::nullopt; // unmapped
    // The pixmap holds the border too.
    auto image = drawableImage(pixmap, qint16(offset->dst_x + topGeometry->border_width),
                               qint16(offset->dst_y + topGeometry->border_width), width, height);
    xcb_free_pixmap(connection_, pixmap);
    return image;
}

std::optional<QImage> X11Desktop::drawableImage(quint32 drawable, qint16 x, qint16 y, quint16 width,
                                                quint16 height) const {
    if (width == 0 || height == 0) return std::nullopt;
    // In bands of about 1 MiB, a few in flight, into a pooled picture: one reply of the whole
    // picture is a block of its size, which the heap maps afresh above its threshold and the
    // socket's read then faults in page by page at every capture. The bands' replies are heap
    // blocks freed before the next ones come, so the same memory serves them all.
    constexpr qsizetype kBandBytes = qsizetype(1) << 20;
    constexpr std::size_t kInFlight = 3;
    const qsizetype rowBytes = qsizetype(width) * 4;
    const int bandRows = int(std::clamp<qsizetype>(kBandBytes / rowBytes, 1, height));
    // 24- and 32-bit TrueColor pixels come as 32-bit BGRX words.
    QImage picture = ImageBufferPool::shared().image(width, height, QImage::Format_RGB32);
    if (picture.isNull()) return std::nullopt;
    struct Band {
        xcb_get_image_cookie_t cookie;
        int row;
        int rows;
    };
    std::deque<Band> inFlight;
    int next = 0;
    const auto ask = [&] {
        const int rows = std::min(bandRows, int(height) - next);
        inFlight.push_back({xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, x, qint16(y + next), width,
                                          quint16(rows), ~0u),
                            next, rows});
        next += rows;
    };
    while (next < height && inFlight.size() < kInFlight) ask();
    while (!inFlight.empty()) {
        const Band band = inFlight.front();
        inFlight.pop_front();
        Freed image(xcb_get_image_reply(connection_, band.cookie, nullptr));
        if (!image || (image->depth != 24 && image->depth != 32) ||
            xcb_get_image_data_length(image.reply) < rowBytes * band.rows) {
            for (const Band& left : inFlight) xcb_discard_reply(connection_, left.cookie.sequence);
            return std::nullopt;
        }
        const uint8_t* data = xcb_get_image_data(image.reply);
        for (int r = 0; r < band.rows; ++r)
            std::memcpy(picture.scanLine(band.row + r), data + qsizetype(r) * rowBytes, std::size_t(rowBytes));
        if (next < height) ask();
    }
    return picture;
}

std::vector<quint8> X11Desktop::spareKeycodes() const {
    std::vector<quint8> spares;
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    for (int code = setup->min_keycode; code <= setup->max_keycode; ++code) {
        bool empty = true;
        for (int column = 0; column < 4 && empty; ++column)
            empty = xcb_key_symbols_get_keysym(symbols_, xcb_keycode_t(code), column) == XCB_NO_SYMBOL;
        if (empty) spares.push_back(quint8(code));
    }
    return spares;
}

void X11Desktop::fakeInput(quint8 type, quint8 detail, quint32 root, qint16 x, qint16 y) {
    if (posting_) {
        using Kind = PostedEventLedger::Kind;
        const bool down = type == XCB_KEY_PRESS || type == XCB_BUTTON_PRESS;
        const Kind kind = type == XCB_MOTION_NOTIFY                          ? Kind::motion
                          : type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE ? Kind::key
                                                                             : Kind::button;
        // Noted before it is sent: the listener may hear it before this call returns.
        posting_->expect({kind, kind == Kind::motion ? 0u : detail, kind == Kind::motion || down});
    }
    xcb_test_fake_input(connection_, type, detail, XCB_CURRENT_TIME, root, x, y, 0);
}

void X11Desktop::pressKeycode(quint8 keycode, bool down) {
    pressed_[keycode] = down;
    fakeInput(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_NONE, 0, 0);
}

void X11Desktop::tellPostedBatch(const std::vector<std::shared_ptr<PostedEventLedger::Reader>>& readers, quint64 batch,
                                 bool start) {
    if (readers.empty()) return;
    const quint32 type = atom(postedBatchAtom);
    for (const auto& reader : readers) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = reader->tag();
        event.type = type;
        event.data.data32[0] = quint32(batch);
        event.data.data32[1] = quint32(batch >> 32);
        event.data.data32[2] = start ? postedBatchStartMark : 0;
        // An empty mask sends it to the window's maker. A reader gone meanwhile leaves only an
        // error, which is dropped.
        const xcb_void_cookie_t cookie =
            xcb_send_event_checked(connection_, 0, reader->tag(), 0, reinterpret_cast<const char*>(&event));
        xcb_discard_reply(connection_, cookie.sequence);
    }
}

void X11Desktop::beginPostedBatch(PostedEventLedger* ledger) {
    posting_ = ledger;
    if (!posting_) return;
    const PostedEventLedger::Opened opened = posting_->beginBatch();
    tellPostedBatch(opened.readers, opened.batch, true);
}

void X11Desktop::endPostedBatch() {
    if (!posting_) return;
    const PostedEventLedger::Closed closed = posting_->endBatch();
    posting_ = nullptr;
    tellPostedBatch(closed.readers, closed.batch, false);
    xcb_flush(connection_);
}

std::optional<quint8> X11Desktop::keycodeOf(quint32 keysym) const {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, keysym);
    const std::optional<quint8> code =
        codes && codes[0] != XCB_NO_SYMBOL ? std::optional<quint8>(codes[0]) : std::nullopt;
    std::free(codes);
    return code;
}

bool X11Desktop::pressKeysym(quint32 keysym, bool down) {
    const auto code = keycodeOf(keysym);
    if (code) pressKeycode(*code, down);
    return code.has_value();
}

namespace {
// Command is Control here: the combinations the program posts (paste, copy) are Control ones on
// this desktop.
QList<quint32> modifierKeysyms(quint64 flags) {
    QList<quint32> syms;
    if (flags & (EventFlag::command | EventFlag::control)) syms << kControlL;
    if (flags & EventFlag::shift) syms << kShiftL;
    if (flags & EventFlag::alternate) syms << kAltL;
    return syms;
}

// Their keys pressed again would toggle the lock.
bool isLockKeysym(quint32 keysym) {
    constexpr quint32 locks[] = {0xffe5 /* Caps_Lock */,       0xffe6 /* Shift_Lock */,
                                 0xff7f /* Num_Lock */,        0xff14 /* Scroll_Lock */,
                                 0xfe01 /* ISO_Lock */,        0xfe04 /* ISO_Level3_Lock */,
                                 0xfe13 /* ISO_Level5_Lock */, 0xfe06 /* ISO_Group_Lock */};
    return std::find(std::begin(locks), std::end(locks), keysym) != std::end(locks);
}
} // namespace

X11Desktop::Cleared X11Desktop::clearOthersModifiers(bool unlockCaps, const std::vector<quint8>& keep) {
    Cleared cleared;
    // One round trip for the three.
    const xcb_query_keymap_cookie_t keymapAsked = xcb_query_keymap(connection_);
    const xcb_get_modifier_mapping_cookie_t mapAsked = xcb_get_modifier_mapping(connection_);
    const xcb_query_pointer_cookie_t stateAsked = xcb_query_pointer(connection_, screen_->root);
    Freed keymap(xcb_query_keymap_reply(connection_, keymapAsked, nullptr));
    Freed map(xcb_get_modifier_mapping_reply(connection_, mapAsked, nullptr));
    Freed state(xcb_query_pointer_reply(connection_, stateAsked, nullptr));
    if (!keymap || !map) return cleared;
    const auto isDown = [&](quint8 code) { return (keymap->keys[code / 8] >> (code % 8)) & 1; };
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.reply);
    quint8 capsLock = 0;
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int i = 0; i < map->keycodes_per_modifier; ++i) {
            const quint8 code = codes[modifier * map->keycodes_per_modifier + i];
            if (code == 0) continue;
            const xcb_keysym_t keysym = xcb_key_symbols_get_keysym(symbols_, code, 0);
            if (modifier == XCB_MAP_INDEX_LOCK && keysym == 0xffe5 && !isDown(code)) capsLock = code;
            if (pressed_[code] || !isDown(code) || cleared.othersDown[code]) continue;
            cleared.othersDown[code] = true;
            if (modifier == XCB_MAP_INDEX_LOCK || isLockKeysym(keysym)) continue;
            if (std::find(keep.begin(), keep.end(), code) != keep.end()) continue;
            cleared.keys.push_back(code);
        }
    // Not through pressKeycode: the keys stay someone else's.
    for (quint8 code : cleared.keys) fakeInput(XCB_KEY_RELEASE, code, XCB_NONE, 0, 0);
    if (unlockCaps && capsLock && state && (state->mask & XCB_MOD_MASK_LOCK)) {
        fakeInput(XCB_KEY_PRESS, capsLock, XCB_NONE, 0, 0);
        fakeInput(XCB_KEY_RELEASE, capsLock, XCB_NONE, 0, 0);
        cleared.capsLock = capsLock;
    }
    return cleared;
}

void X11Desktop::restoreOthersModifiers(const Cleared& cleared) {
    if (cleared.capsLock) {
        fakeInput(XCB_KEY_PRESS, cleared.capsLock, XCB_NONE, 0, 0);
        fakeInput(XCB_KEY_RELEASE, cleared.capsLock, XCB_NONE, 0, 0);
    }
    for (quint8 code : cleared.keys) fakeInput(XCB_KEY_PRESS, code, XCB_NONE, 0, 0);
}

void X11Desktop::releaseHeldModifiers() {
    std::lock_guard lock(mutex_);
    // A chord's modifier someone else held already was not pressed here and stays theirs.
    for (quint32 sym : modifierKeysyms(heldFlags_))
        if (const auto code = keycodeOf(sym); code && pressed_[*code]) pressKeycode(*code, false);
    heldFlags_ = 0;
    xcb_flush(connection_);
}

bool X11Desktop::postKey(quint16 macKeyCode, bool down, quint64 flags, PostedEventLedger* ledger) {
    std::lock_guard lock(mutex_);
    beginPostedBatch(ledger);
    const auto sym = x11KeysymForMacKeyCode(macKeyCode);
    // A lone modifier combines with nothing; any other key would combine with the user's.
    Cleared cleared;
    if (down && sym && !xcb_is_modifier_key(*sym)) {
        std::vector<quint8> chord;
        for (quint32 modifier : modifierKeysyms(flags))
            if (const auto code = keycodeOf(modifier)) chord.push_back(*code);
        cleared = clearOthersModifiers(false, chord);
    }
    if (down) {
        for (quint32 modifier : modifierKeysyms(flags & ~heldFlags_))
            if (const auto code = keycodeOf(modifier); code && !cleared.othersDown[*code]) pressKeycode(*code, true);
        heldFlags_ |= flags;
    }
    const bool posted = sym && pressKeysym(*sym, down);
    restoreOthersModifiers(cleared);
    if (!down) releaseHeldModifiers();
    endPostedBatch();
    xcb_flush(connection_);
    return posted;
}

quint64 X11Desktop::markPostedInput(PostedEventLedger& ledger) {
    std::lock_guard lock(mutex_);
    const PostedEventLedger::Opened opened = ledger.beginBatch();
    tellPostedBatch(opened.readers, opened.batch, true);
    ledger.endBatch();
    // Handled by the server before this returns: a key pressed from now on comes behind it.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    return opened.batch;
}

bool X11Desktop::typeText(const QString& text, PostedEventLedger* ledger) {
    std::lock_guard lock(mutex_);
    beginPostedBatch(ledger);
    const auto ended = qScopeGuard([this] { endPostedBatch(); });
    const QList<uint> codePoints = text.toUcs4();
    // Characters no key types get spare key codes, all at once: the toolkit of the window must
    // have read the new map before the first of them arrives, and the old one only after.
    QHash<quint32, quint8> remapped;
    std::vector<quint8> spares = spareKeycodes();
    for (uint cp : codePoints) {
        const quint32 keysym = x11KeysymForCodePoint(char32_t(cp));
        if (remapped.contains(keysym)) continue;
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, keysym);
        const bool hasKey = codes && codes[0] != XCB_NO_SYMBOL;
        std::free(codes);
        if (hasKey) continue;
        if (spares.empty()) return false;
        const quint8 spare = spares.back();
        spares.pop_back();
        const xcb_keysym_t mapping[2] = {keysym, keysym};
        xcb_change_keyboard_mapping(connection_, 1, spare, 2, mapping);
        remapped.insert(keysym, spare);
    }
    if (!remapped.isEmpty()) {
        sync();
        (clock_ ? *clock_ : Clock::shared()).blockFor(kRemapSettle);
    }

    const Cleared cleared = clearOthersModifiers(true);
    for (uint cp : codePoints) {
        const quint32 keysym = x11KeysymForCodePoint(char32_t(cp));
        if (auto spare = remapped.constFind(keysym); spare != remapped.constEnd()) {
            pressKeycode(*spare, true);
            pressKeycode(*spare, false);
            continue;
        }
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, keysym);
        const quint8 code = codes ? codes[0] : 0;
        std::free(codes);
        // A symbol in the second column of its key needs Shift.
        const bool shifted = xcb_key_symbols_get_keysym(symbols_, code, 0) != keysym &&
                             xcb_key_symbols_get_keysym(symbols_, code, 1) == keysym;
        if (shifted) pressKeysym(kShiftL, true);
        pressKeycode(code, true);
        pressKeycode(code, false);
        if (shifted) pressKeysym(kShiftL, false);
    }
    restoreOthersModifiers(cleared);

    if (!remapped.isEmpty()) {
        sync();
        (clock_ ? *clock_ : Clock::shared()).blockFor(kRemapSettle);
        const xcb_keysym_t none[2] = {XCB_NO_SYMBOL, XCB_NO_SYMBOL};
        for (quint8 spare : remapped) xcb_change_keyboard_mapping(connection_, 1, spare, 2, none);
        xcb_key_symbols_free(symbols_);
        symbols_ = xcb_key_symbols_alloc(connection_);
    }
    xcb_flush(connection_);
    return true;
}

bool X11Desktop::postMouse(EventType type, CGPoint location, PostedEventLedger* ledger) {
    std::lock_guard lock(mutex_);
    beginPostedBatch(ledger);
    const auto ended = qScopeGuard([this] { endPostedBatch(); });
    fakeInput(XCB_MOTION_NOTIFY, 0, screen_->root, qint16(location.x), qint16(location.y));
    switch (type) {
    case EventType::leftMouseDown:
        fakeInput(XCB_BUTTON_PRESS, 1, XCB_NONE, 0, 0);
        break;
    case EventType::leftMouseUp:
        fakeInput(XCB_BUTTON_RELEASE, 1, XCB_NONE, 0, 0);
        break;
    case EventType::rightMouseDown:
        fakeInput(XCB_BUTTON_PRESS, 3, XCB_NONE, 0, 0);
        break;
    case EventType::rightMouseUp:
        fakeInput(XCB_BUTTON_RELEASE, 3, XCB_NONE, 0, 0);
        break;
    case EventType::mouseMoved:
        break;
    default:
        return false;
    }
    xcb_flush(connection_);
    return true;
}

} // namespace ostrel
