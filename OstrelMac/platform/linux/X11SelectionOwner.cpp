#include "platform/linux/X11SelectionOwner.h"

#include "platform/linux/X11ClientProcess.h"
#include "platform/linux/X11Xcb.h"

#include <xcb/xcb.h>

#include <QHash>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel {

namespace {

// Content larger than this goes in pieces of this size (ICCCM's INCR): well below the request
// size every server takes.
constexpr qsizetype kIncrementalChunk = 64 * 1024;
// A reader that stops taking the pieces of a transfer is given up on after this long.
constexpr auto kStalledTransfer = std::chrono::seconds(5);

xcb_atom_t intern(xcb_connection_t* c, const QByteArray& name) {
    Freed reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, quint16(name.size()), name.constData()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

struct X11SelectionOwner::State {
    struct Offered {
        xcb_atom_t atom;
        std::function<std::optional<QByteArray>()> data;
    };
    struct Content {
        std::vector<Offered> offered;
    };
    // One incremental transfer under way: the next piece goes once the reader deleted the last.
    struct Transfer {
        xcb_window_t requestor;
        xcb_atom_t property;
        xcb_atom_t type;
        QByteArray data;
        qsizetype sent = 0;
        bool endSent = false;
        int selection;
        Clock::Duration lastProgress;
        bool byProgramInFront;
    };

    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    xcb_window_t window = 0;
    Clock* clock = nullptr;
    int wakeFd = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;

    xcb_atom_t selectionAtom[2] = {XCB_ATOM_NONE, XCB_ATOM_PRIMARY};
    xcb_atom_t targets = 0, timestamp = 0, multiple = 0, incr = 0, atomType = XCB_ATOM_ATOM, activeWindow = 0;
    xcb_atom_t clipboardManager = 0, saveTargets = 0, savedProperty = 0;
    bool clientIds = false; // the server answers X-Resource's client ids

    mutable std::mutex mutex; // guards content and atoms
    std::shared_ptr<const Content> content[2];
    QHash<QByteArray, xcb_atom_t> atoms;
    std::atomic<quint64> transfers[2] = {0, 0};
    enum class Saved { waiting, kept, refused };
    std::atomic<Saved> saved{Saved::waiting}; // the clipboard manager's answer to a hand-over

    std::vector<Transfer> pending; // the owner's thread only

    ~State() {
        if (c) xcb_disconnect(c);
        if (wakeFd >= 0) close(wakeFd);
    }

    Clock& time() const { return clock ? *clock : Clock::shared(); }

    void wake() const {
        const quint64 one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
    }

    int selectionIndex(xcb_atom_t atom) const {
        for (int i = 0; i < 2; ++i)
            if (selectionAtom[i] == atom) return i;
        return -1;
    }

    xcb_atom_t atomFor(const QByteArray& name) {
        {
            std::lock_guard lock(mutex);
            if (const auto it = atoms.constFind(name); it != atoms.constEnd()) return *it;
        }
        const xcb_atom_t atom = intern(c, name);
        std::lock_guard lock(mutex);
        if (atom != XCB_ATOM_NONE) atoms.insert(name, atom);
        return atom;
    }

    qint64 processOf(xcb_window_t window) const { return clientIds ? x11ClientProcess(c, window) : 0; }

    // Whether a reader is the program in front (the one holding the keyboard focus, or the
    // active window's), which a paste's chord went to: a clipboard manager copying the new
    // content, or any other program, is not. A reader the server cannot tell apart from it
    // (no focus, a remote client) counts, as before there was a way to tell.
    bool isProgramInFront(xcb_window_t requestor) const {
        QList<xcb_window_t> front;
        Freed focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (focus && focus->focus > XCB_INPUT_FOCUS_POINTER_ROOT) front << focus->focus;
        if (activeWindow != XCB_ATOM_NONE) {
            Freed active(
                xcb_get_property_reply(c, xcb_get_property(c, 0, root, activeWindow, XCB_ATOM_WINDOW, 0, 1), nullptr));
            if (active && xcb_get_property_value_length(active.reply) >= 4)
                if (const auto id = *static_cast<const xcb_window_t*>(xcb_get_property_value(active.reply)); id)
                    front << id;
        }
        if (front.isEmpty()) return true;
        // Windows of one client share the bits above the server's resource mask.
        const quint32 clientBits = ~xcb_get_setup(c)->resource_id_mask;
        const qint64 reader = processOf(requestor);
        bool told = true;
        for (const xcb_window_t w : front) {
            if ((w & clientBits) == (requestor & clientBits)) return true;
            // A program may read through a connection of its own (Wine has one a thread).
            const qint64 process = processOf(w);
            if (reader == 0 || process == 0)
                told = false;
            else if (reader == process)
                return true;
        }
        return !told;
    }

    void loop() {
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        while (!stopping.load() && !xcb_connection_has_error(c)) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                handle(event);
                std::free(event);
            }
            expireStalled();
            xcb_flush(c);
            if (stopping.load()) break;
            // Events a reply read on another thread took off the socket are already queued.
            if (xcb_generic_event_t* queued = xcb_poll_for_queued_event(c)) {
                handle(queued);
                std::free(queued);
                continue;
            }
            poll(fds, 2, pending.empty() ? -1 : 1000);
            if (fds[1].revents & POLLIN) {
                quint64 count = 0;
                [[maybe_unused]] const auto read = ::read(wakeFd, &count, sizeof count);
            }
        }
    }

    void handle(xcb_generic_event_t* event) {
        switch (event->response_type & 0x7f) {
        case XCB_SELECTION_REQUEST:
            answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
            break;
        case XCB_SELECTION_CLEAR: {
            const auto* clear = reinterpret_cast<xcb_selection_clear_event_t*>(event);
            const int index = selectionIndex(clear->selection);
            if (index < 0) break;
            // A clear of an ownership taken again since is old news.
            Freed owner(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clear->selection), nullptr));
            if (owner && owner->owner == window) break;
            std::lock_guard lock(mutex);
            content[index].reset();
            break;
        }
        case XCB_SELECTION_NOTIFY: {
            // The clipboard manager's answer: the property named on success, none on refusal.
            const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
            if (notify->selection == clipboardManager && notify->target == saveTargets)
                saved.store(notify->property == xcb_atom_t(XCB_ATOM_NONE) ? Saved::refused : Saved::kept);
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if (notify->state == XCB_PROPERTY_DELETE) sendNextPiece(notify->window, notify->atom);
            break;
        }
        default:
            break;
        }
    }

    void answer(const xcb_selection_request_event_t& request) {
        const int index = selectionIndex(request.selection);
        // Obsolete readers name no property: the target is the property then.
        const xcb_atom_t property = request.property == xcb_atom_t(XCB_ATOM_NONE) ? request.target : request.property;
        std::shared_ptr<const Content> offered;
        if (index >= 0 && request.owner == window) {
            std::lock_guard lock(mutex);
            offered = content[index];
        }
        bool given = false;
        bool counted = false;
        if (offered) {
            if (request.target == targets) {
                std::vector<xcb_atom_t> list{targets, timestamp};
                for (const Offered& o : offered->offered) list.push_back(o.atom);
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, atomType, 32,
                                    quint32(list.size()), list.data());
                given = true;
            } else if (request.target == timestamp) {
                const quint32 time = request.time;
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_INTEGER, 32, 1,
                                    &time);
                given = true;
            } else if (request.target != multiple) {
                for (const Offered& o : offered->offered) {
                    if (o.atom != request.target) continue;
                    const std::optional<QByteArray> bytes = o.data ? o.data() : std::nullopt;
                    if (!bytes) break;
                    given = true;
                    if (bytes->size() > kIncrementalChunk) {
                        startIncremental(request.requestor, property, o.atom, *bytes, index,
                                         isProgramInFront(request.requestor));
                    } else {
                        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, o.atom, 8,
                                            quint32(bytes->size()), bytes->constData());
                        counted = isProgramInFront(request.requestor);
                    }
                    break;
                }
            }
        }
        xcb_selection_notify_event_t notify;
        std::memset(&notify, 0, sizeof notify);
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = given ? property : xcb_atom_t(XCB_ATOM_NONE);
        // Counted before the reader is told: by the time it has the text, the paste's receipt is there.
        if (counted) transfers[index].fetch_add(1);
        xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
        xcb_flush(c);
    }

    void startIncremental(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, const QByteArray& data,
                          int index, bool byProgramInFront) {
        // The reader's deletions of the property tell when the next piece may go.
        const quint32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &mask);
        const quint32 size = quint32(data.size());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, incr, 32, 1, &size);
        std::erase_if(pending, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
        pending.push_back({requestor, property, type, data, 0, false, index, time().uptime(), byProgramInFront});
    }

    void sendNextPiece(xcb_window_t requestor, xcb_atom_t property) {
        const auto it = std::find_if(pending.begin(), pending.end(), [&](const Transfer& t) {
            return t.requestor == requestor && t.property == property;
        });
        if (it == pending.end()) return;
        if (it->endSent) return;
        const qsizetype n = std::min(kIncrementalChunk, it->data.size() - it->sent);
        // The empty piece ends it, every piece before it taken: counted before the reader sees it.
        if (n == 0 && it->byProgramInFront) transfers[it->selection].fetch_add(1);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, it->type, 8, quint32(n),
                            it->data.constData() + it->sent);
        it->sent += n;
        it->lastProgress = time().uptime();
        if (n > 0) return;
        it->endSent = true;
        pending.erase(it);
        stopWatching(requestor);
    }

    void stopWatching(xcb_window_t requestor) {
        if (std::any_of(pending.begin(), pending.end(), [&](const Transfer& t) { return t.requestor == requestor; }))
            return;
        const quint32 none = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &none);
    }

    void expireStalled() {
        if (pending.empty()) return;
        const auto now = time().uptime();
        std::vector<xcb_window_t> dropped;
        std::erase_if(pending, [&](const Transfer& t) {
            if (now - t.lastProgress < kStalledTransfer) return false;
            dropped.push_back(t.requestor);
            return true;
        });
        for (xcb_window_t w : dropped) stopWatching(w);
    }
};

std::unique_ptr<X11SelectionOwner> X11SelectionOwner::start(const QString& display, Clock* clock) {
    int screenNumber = 0;
    xcb_connection_t* c = connectToDisplay(display, &screenNumber);
    if (!c) return nullptr;
    auto state = std::make_shared<State>();
    state->c = c;
    state->clock = clock;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.data) return nullptr;
    state->root = it.data->root;
    state->window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, state->window, it.data->root, -10, -10, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    state->selectionAtom[0] = intern(c, "CLIPBOARD");
    state->targets = intern(c, "TARGETS");
    state->timestamp = intern(c, "TIMESTAMP");
    state->multiple = intern(c, "MULTIPLE");
    state->incr = intern(c, "INCR");
    state->activeWindow = intern(c, "_NET_ACTIVE_WINDOW");
    state->clipboardManager = intern(c, "CLIPBOARD_MANAGER");
    state->saveTargets = intern(c, "SAVE_TARGETS");
    state->savedProperty = intern(c, "_OSTREL_CLIPBOARD_SAVED");
    state->clientIds = x11AnswersClientIds(c);
    if (xcb_connection_has_error(c) || !state->selectionAtom[0] || !state->targets || !state->incr) return nullptr;
    state->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wakeFd < 0) return nullptr;
    std::unique_ptr<X11SelectionOwner> owner(new X11SelectionOwner());
    owner->state_ = state;
    state->thread = std::thread([state = state.get()] {
        pthread_setname_np(pthread_self(), "ostrel-selection");
        state->loop();
    });
    return owner;
}

X11SelectionOwner::~X11SelectionOwner() {
    if (!state_) return;
    state_->stopping.store(true);
    state_->wake();
    if (state_->thread.joinable()) state_->thread.join();
}

bool X11SelectionOwner::own(Selection selection, QList<Format> formats) {
    State& s = *state_;
    const int index = int(selection);
    auto content = std::make_shared<State::Content>();
    for (Format& f : formats) {
        const xcb_atom_t atom = s.atomFor(f.target);
        if (atom != XCB_ATOM_NONE) content->offered.push_back({atom, std::move(f.data)});
    }
    {
        std::lock_guard lock(s.mutex);
        s.content[index] = content;
    }
    xcb_set_selection_owner(s.c, s.window, s.selectionAtom[index], XCB_CURRENT_TIME);
    const bool owned = ownsNow(selection);
    if (!owned) {
        std::lock_guard lock(s.mutex);
        if (s.content[index] == content) s.content[index].reset();
    }
    // The reply may have taken the owner thread's events off the socket.
    s.wake();
    return owned;
}

bool X11SelectionOwner::ownsNow(Selection selection) const {
    State& s = *state_;
    const xcb_atom_t atom = s.selectionAtom[int(selection)];
    Freed owner(xcb_get_selection_owner_reply(s.c, xcb_get_selection_owner(s.c, atom), nullptr));
    s.wake();
    return owner && owner->owner == s.window;
}

quint64 X11SelectionOwner::transfers(Selection selection) const { return state_->transfers[int(selection)].load(); }

quint32 X11SelectionOwner::window() const { return state_->window; }

bool X11SelectionOwner::handOverToClipboardManager(Clock::Duration limit) {
    State& s = *state_;
    if (!s.clipboardManager || !s.saveTargets || !s.savedProperty) return false;
    {
        std::lock_guard lock(s.mutex);
        if (!s.content[0]) return false;
    }
    if (!ownsNow(Selection::clipboard)) return false;
    Freed manager(xcb_get_selection_owner_reply(s.c, xcb_get_selection_owner(s.c, s.clipboardManager), nullptr));
    s.wake();
    if (!manager || manager->owner == XCB_NONE) return false;
    // The manager reads the clipboard from the owner's thread, which goes on serving meanwhile.
    s.saved.store(State::Saved::waiting);
    xcb_convert_selection(s.c, s.window, s.clipboardManager, s.saveTargets, s.savedProperty, XCB_CURRENT_TIME);
    xcb_flush(s.c);
    const Clock::Duration deadline = s.time().uptime() + limit;
    while (s.saved.load() == State::Saved::waiting && s.time().uptime() < deadline)
        s.time().blockFor(std::chrono::milliseconds(10));
    return s.saved.load() == State::Saved::kept;
}

} // namespace ostrel
