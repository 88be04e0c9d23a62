// The GLib headers name members "signals", which Qt defines as a keyword: they come first.
#include <atspi/atspi.h>

#include "platform/linux/AtspiAccessibility.h"

#include "platform/linux/AccessibilityBusStatus.h"
#include "platform/linux/AccessibilitySwitchWatcher.h"
#include "platform/linux/X11Desktop.h"

#include <QCoreApplication>
#include <QHash>

#include <utility>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace ostrel {

namespace atspi {

namespace {

struct Unref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
struct Free {
    void operator()(gpointer p) const { g_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref>;
using OwnedText = std::unique_ptr<gchar, Free>;

// Without a time-out set by the caller: long enough for a busy program, short enough that a hung
// one does not hold the worker for long.
constexpr int kDefaultTimeoutMs = 2000;
// How many elements a search for the focused one looks at.
constexpr int kFocusSearchBudget = 2000;
// How many selected items of one view are read.
constexpr int kMaxSelectedChildren = 1000;
// How deep a hit test descends.
constexpr int kHitTestDepth = 64;
// Element time-outs remembered; a caller sets one per element it talks to.
constexpr std::size_t kMaxElementTimeouts = 4096;

// The time one operation may take: every bus call of it waits at most for what is left, so a
// program that stops answering holds an operation for its time-out, not for each of its calls.
class Budget {
public:
    Budget(Clock& clock, int timeoutMs)
        : clock_(clock), deadline_(clock.uptime() + std::chrono::milliseconds(timeoutMs)) {}
    static Budget*& current() {
        thread_local Budget* budget = nullptr;
        return budget;
    }
    // Sets the library's time-out for the next call.
    void arm() {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - clock_.uptime()).count();
        const int ms = int(std::clamp<qint64>(left, 1, 2'000'000'000));
        if (left <= 0) expired_ = true;
        if (ms != armedMs_) {
            atspi_set_timeout(ms, ms);
            armedMs_ = ms;
        }
    }
    bool expired() {
        if (clock_.uptime() >= deadline_) expired_ = true;
        return expired_;
    }

private:
    Clock& clock_;
    Clock::Duration deadline_;
    int armedMs_ = -1;
    bool expired_ = false;
};

void armCall() {
    if (Budget* b = Budget::current()) b->arm();
}

// One GError out-parameter, freed with its holder.
struct Err {
    GError* e = nullptr;
    ~Err() {
        if (e) g_error_free(e);
    }
    GError** out() {
        if (e) g_clear_error(&e);
        armCall();
        return &e;
    }
    explicit operator bool() const { return e != nullptr; }
    // The library reports every failure as an IPC error; the D-Bus name or text tells which.
    AXError code() const {
        if (!e) return AXError::success;
        const QString message = QString::fromUtf8(e->message ? e->message : "");
        if (message.contains(QLatin1String("hung")) || message.contains(QLatin1String("NoReply")) ||
            message.contains(QLatin1String("Did not receive a reply")) || message.contains(QLatin1String("Timeout")) ||
            message.contains(QLatin1String("timed out")))
            return AXError::cannotComplete;
        if (message.contains(QLatin1String("defunct")) || message.contains(QLatin1String("ServiceUnknown")) ||
            message.contains(QLatin1String("UnknownObject")) || message.contains(QLatin1String("NameHasNoOwner")) ||
            message.contains(QLatin1String("Disconnected")))
            return AXError::invalidUIElement;
        if (message.contains(QLatin1String("UnknownMethod")) || message.contains(QLatin1String("UnknownInterface")))
            return AXError::attributeUnsupported;
        return AXError::failure;
    }
};

QString takeString(gchar* owned) {
    OwnedText holder(owned);
    return owned ? QString::fromUtf8(owned) : QString();
}

} // namespace

// The process's one connection to the accessibility bus, and the thread that owns it. Calls
// are run one after another on that thread; a call that waits for a reply lets the thread's
// loop run, so requests that arrive meanwhile wait for the outer one to finish.
class Connection {
public:
    static Connection* shared() {
        static Connection* connection = [] {
            auto* c = new Connection; // lives as long as the process: the library cannot be joined twice
            if (c->start()) return c;
            delete c;
            return static_cast<Connection*>(nullptr);
        }();
        return connection;
    }

    template <typename F>
    auto run(F&& f) -> decltype(f()) {
        if (std::this_thread::get_id() == thread_.get_id()) return f();
        using R = decltype(f());
        std::packaged_task<R()> task(std::forward<F>(f));
        std::future<R> result = task.get_future();
        post([&task] { task(); });
        return result.get();
    }

    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(task));
            if (scheduled_) return;
            scheduled_ = true;
        }
        g_main_context_invoke(context_, &Connection::drain, this);
    }

    AtspiAccessible* desktop() const { return desktop_; }

    // The time-out of an operation on the element `key` names ("" for the system-wide one).
    int timeoutMs(const QByteArray& key) {
        std::lock_guard lock(mutex_);
        float seconds = timeouts_.value(key);
        if (seconds <= 0) seconds = defaultTimeout_;
        return seconds > 0 ? int(std::min(std::ceil(double(seconds) * 1000.0), 2.0e9)) : kDefaultTimeoutMs;
    }
    void setTimeout(const QByteArray& key, float seconds) {
        std::lock_guard lock(mutex_);
        if (key.isEmpty()) {
            defaultTimeout_ = seconds;
            return;
        }
        if (seconds <= 0) {
            timeouts_.remove(key);
            return;
        }
        if (std::size_t(timeouts_.size()) >= kMaxElementTimeouts && !timeouts_.contains(key)) timeouts_.clear();
        timeouts_[key] = seconds;
    }

private:
    Connection() = default;

    bool start() {
        std::promise<bool> started;
        std::future<bool> ready = started.get_future();
        thread_ = std::thread([this, &started] {
            context_ = g_main_context_new();
            g_main_context_push_thread_default(context_);
            const int init = atspi_init();
            if (init == 0) {
                atspi_set_main_context(context_);
                atspi_set_timeout(kDefaultTimeoutMs, kDefaultTimeoutMs);
                desktop_ = atspi_get_desktop(0);
            }
            // The registry answers when the bus is really there.
            bool reachable = false;
            if (desktop_) {
                Err err;
                atspi_accessible_get_child_count(desktop_, err.out());
                reachable = !err;
            }
            // Once joined, the library keeps the loop of its connection.
            if (init != 0) {
                g_main_context_pop_thread_default(context_);
                g_main_context_unref(context_);
                context_ = nullptr;
            }
            started.set_value(reachable);
            if (!reachable) return;
            for (;;) g_main_context_iteration(context_, TRUE);
        });
        const bool ok = ready.get();
        if (!ok) thread_.join();
        return ok;
    }

    static gboolean drain(gpointer data) {
        auto* self = static_cast<Connection*>(data);
        // Inside a call's wait: the outer drain takes the rest.
        if (self->depth_ > 0) return G_SOURCE_REMOVE;
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(self->mutex_);
                if (self->queue_.empty()) {
                    self->scheduled_ = false;
                    break;
                }
                task = std::move(self->queue_.front());
                self->queue_.pop_front();
            }
            ++self->depth_;
            task();
            --self->depth_;
        }
        return G_SOURCE_REMOVE;
    }

    std::thread thread_;
    GMainContext* context_ = nullptr;
    AtspiAccessible* desktop_ = nullptr;
    int depth_ = 0; // worker thread only

    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool scheduled_ = false;
    float defaultTimeout_ = 0;
    QHash<QByteArray, float> timeouts_;
};

namespace {

// The library's element objects that a handle has held and that are still alive: those kept in
// its per-program tables once the handles are gone. Counted on the client's thread.
std::atomic<std::size_t> elementObjectsAlive{0};

void countElementObject(AtspiAccessible* object) {
    static const GQuark counted = g_quark_from_static_string("ostrel-counted");
    if (g_object_get_qdata(G_OBJECT(object), counted)) return;
    g_object_set_qdata(G_OBJECT(object), counted, GINT_TO_POINTER(1));
    ++elementObjectsAlive;
    g_object_weak_ref(
        G_OBJECT(object), [](gpointer, GObject*) { --elementObjectsAlive; }, nullptr);
}

// A handle: the system-wide element, an element of some program (the library keeps one object
// per element; the handle holds a reference), or an application element for a process that has
// none on the bus (its calls fail).
class Ref final : public AXElementRef {
public:
    Ref() : systemWide(true) {}
    explicit Ref(AtspiAccessible* owned) : object(owned) {
        countElementObject(owned);
        const auto* o = reinterpret_cast<const AtspiObject*>(owned);
        if (o->app && o->app->bus_name) key = o->app->bus_name;
        key += '\n';
        key += o->path ? o->path : "";
    }
    explicit Ref(qint64 missingProcess) : missingProcess(missingProcess) {
        key = "missing\n" + QByteArray::number(missingProcess);
    }
    ~Ref() override {
        // The library's objects are released on its own thread.
        if (object)
            if (Connection* c = Connection::shared()) c->post([o = object] { g_object_unref(o); });
    }
    bool isEqual(const AXElementRef& other) const override {
        const auto* r = dynamic_cast<const Ref*>(&other);
        return r && r->systemWide == systemWide && r->key == key;
    }
    std::size_t hash() const override { return systemWide ? 1 : qHash(key); }

    bool systemWide = false;
    AtspiAccessible* object = nullptr;
    qint64 missingProcess = 0;
    QByteArray key; // the program's bus name and the object's path
};

void freeInterfaces(GArray* list) {
    if (!list) return;
    for (guint i = 0; i < list->len; ++i) g_free(g_array_index(list, gchar*, i));
    g_array_free(list, TRUE);
}

// The library keeps an object for every element a program ever named, in that program's table,
// until the program leaves the bus: a program whose tree keeps changing (a terminal, a browser)
// would grow it with every read. Past a limit, the entries nothing else holds are let go of; the
// library makes an element's object again when it is named again. The next trim waits until the
// table has doubled what was still held, so a large live tree is not swept at every read.
constexpr guint kProgramObjectLimit = 1024;

GQuark trimmedQuark() {
    static const GQuark quark = g_quark_from_static_string("ostrel-trimmed");
    return quark;
}

void trimProgramObjects(AtspiAccessible* object) {
    static bool trimming = false; // the client's thread only
    AtspiApplication* app = reinterpret_cast<const AtspiObject*>(object)->app;
    if (trimming || !app || !app->hash) return;
    static const GQuark nextTrim = g_quark_from_static_string("ostrel-next-trim");
    const guint next = GPOINTER_TO_UINT(g_object_get_qdata(G_OBJECT(app), nextTrim));
    if (g_hash_table_size(app->hash) < std::max(kProgramObjectLimit, next)) return;
    trimming = true;
    // Taken out of the table first and released after, so that what their release runs (the
    // library's defunct event) never meets the table half-walked.
    std::vector<AtspiAccessible*> unheld;
    GHashTableIter it;
    gpointer key = nullptr, value = nullptr;
    g_hash_table_iter_init(&it, app->hash);
    while (g_hash_table_iter_next(&it, &key, &value))
        if (g_atomic_int_get(&G_OBJECT(value)->ref_count) == 1)
            unheld.push_back(static_cast<AtspiAccessible*>(g_object_ref(value)));
    for (AtspiAccessible* o : unheld) {
        g_object_set_qdata(G_OBJECT(o), trimmedQuark(), GINT_TO_POINTER(1));
        g_hash_table_remove(app->hash, reinterpret_cast<const AtspiObject*>(o)->path);
    }
    for (AtspiAccessible* o : unheld) g_object_unref(o);
    g_object_set_qdata(G_OBJECT(app), nextTrim, GUINT_TO_POINTER(2 * g_hash_table_size(app->hash)));
    trimming = false;
}

AXElement handle(AtspiAccessible* owned, bool readInterfaces = true) {
    if (!owned) return {};
    trimProgramObjects(owned);
    // The library reads an element's interfaces once, without its time-out: that read is made
    // now, while the program has just answered, rather than later when it may not.
    if (readInterfaces) {
        armCall();
        freeInterfaces(atspi_accessible_get_interfaces(owned));
    }
    return AXElement(std::make_shared<Ref>(owned));
}

// The bus events behind each notification.
struct EventName {
    const char* bus;
    const char* ax;
};
constexpr EventName kEventNames[] = {
    {"object:state-changed:focused", "AXFocusedUIElementChanged"},
    {"window:activate", "AXFocusedWindowChanged"},
    {"object:text-changed:insert", "AXValueChanged"},
    {"object:text-changed:delete", "AXValueChanged"},
    {"object:property-change:accessible-value", "AXValueChanged"},
    {"object:text-selection-changed", "AXSelectedTextChanged"},
    {"object:text-caret-moved", "AXSelectedTextChanged"},
    {"object:state-changed:defunct", "AXUIElementDestroyed"},
    {"object:property-change:accessible-name", "AXTitleChanged"},
};

// Every observer of the process, fed by one listener on the bus. Callbacks run on the main
// thread, looked up again there: a dropped observer hears nothing more.
class Observers {
public:
    static Observers& shared() {
        static auto* observers = new Observers; // the listener lives as long as the connection
        return *observers;
    }

    struct Registration {
        QByteArray key;    // the element's
        bool wholeProgram; // registered on the application element
        QString name;
    };

    // Worker thread.
    bool listen() {
        if (listener_) return true;
        listener_ = atspi_event_listener_new(&Observers::onEvent, this, nullptr);
        for (const EventName& e : kEventNames) {
            Err err;
            atspi_event_listener_register(listener_, e.bus, err.out());
            if (err) return false;
        }
        return true;
    }

    quint64 add(qint64 pid, AXObserverCallback callback) {
        std::lock_guard lock(mutex_);
        const quint64 id = next_++;
        entries_[id] = Entry{pid, std::move(callback), {}};
        return id;
    }
    void remove(quint64 id) {
        std::lock_guard lock(mutex_);
        entries_.remove(id);
    }
    AXError addRegistration(quint64 id, Registration r) {
        std::lock_guard lock(mutex_);
        auto& regs = entries_[id].registrations;
        for (const Registration& x : regs)
            if (x.key == r.key && x.name == r.name) return AXError::notificationAlreadyRegistered;
        regs.push_back(std::move(r));
        return AXError::success;
    }
    AXError removeRegistration(quint64 id, const QByteArray& key, const QString& name) {
        std::lock_guard lock(mutex_);
        auto& regs = entries_[id].registrations;
        const auto before = regs.size();
        std::erase_if(regs, [&](const Registration& x) { return x.key == key && x.name == name; });
        return regs.size() == before ? AXError::notificationNotRegistered : AXError::success;
    }

private:
    struct Entry {
        qint64 pid = 0;
        AXObserverCallback callback;
        std::vector<Registration> registrations;
    };

    static void onEvent(AtspiEvent* event, void* data) {
        std::unique_ptr<AtspiEvent, void (*)(AtspiEvent*)> holder(
            event, [](AtspiEvent* e) { g_boxed_free(atspi_event_get_type(), e); });
        auto* self = static_cast<Observers*>(data);
        if (!event || !event->source || !event->type) return;
        // An object let go of from its program's table is not an element that died.
        if (g_object_get_qdata(G_OBJECT(event->source), trimmedQuark())) return;
        QString name;
        for (const EventName& e : kEventNames)
            if (qstrcmp(event->type, e.bus) == 0) name = QString::fromLatin1(e.ax);
        // Only gaining the focus (or dying) is news.
        if (name.isEmpty() || (qstrcmp(event->type, "object:state-changed:focused") == 0 && event->detail1 == 0) ||
            (qstrcmp(event->type, "object:state-changed:defunct") == 0 && event->detail1 == 0))
            return;
        Err err;
        const qint64 pid = atspi_accessible_get_process_id(event->source, err.out());
        if (err) return;
        const Ref probe(static_cast<AtspiAccessible*>(g_object_ref(event->source)));
        std::vector<quint64> listeners;
        {
            std::lock_guard lock(self->mutex_);
            for (auto it = self->entries_.cbegin(); it != self->entries_.cend(); ++it) {
                if (it->pid != pid) continue;
                for (const Registration& r : it->registrations)
                    if (r.name == name && (r.wholeProgram || r.key == probe.key)) {
                        listeners.push_back(it.key());
                        break;
                    }
            }
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (listeners.empty() || !app) return;
        const AXElement element = handle(static_cast<AtspiAccessible*>(g_object_ref(event->source)), false);
        for (quint64 id : listeners)
            QMetaObject::invokeMethod(
                app,
                [self, id, element, name] {
                    AXObserverCallback callback;
                    {
                        std::lock_guard lock(self->mutex_);
                        const auto it = self->entries_.constFind(id);
                        if (it == self->entries_.cend()) return;
                        callback = it->callback;
                    }
                    if (callback) callback(element, name);
                },
                Qt::QueuedConnection);
    }

    AtspiEventListener* listener_ = nullptr; // worker thread
    std::mutex mutex_;
    QHash<quint64, Entry> entries_;
    quint64 next_ = 1;
};

// A UTF-16 offset (the interface's) of a character offset (the bus's), and back.
qint64 utf16Offset(const QString& s, qint64 characters) {
    qint64 i = 0;
    for (qint64 c = 0; c < characters && i < s.size(); ++c)
        i += (s.at(i).isHighSurrogate() && i + 1 < s.size()) ? 2 : 1;
    return i;
}
qint64 characterOffset(const QString& s, qint64 utf16) {
    qint64 c = 0;
    for (qint64 i = 0; i < utf16 && i < s.size(); ++c) i += (s.at(i).isHighSurrogate() && i + 1 < s.size()) ? 2 : 1;
    return c;
}

struct ActionName {
    const char* bus;
    const char* ax;
};
// Toolkits name actions differently; the ones callers use get the platform's names.
constexpr ActionName kActionNames[] = {
    {"press", "AXPress"},     {"click", "AXPress"},       {"activate", "AXPress"},     {"toggle", "AXPress"},
    {"jump", "AXPress"},      {"showmenu", "AXShowMenu"}, {"increase", "AXIncrement"}, {"decrease", "AXDecrement"},
    {"confirm", "AXConfirm"}, {"cancel", "AXCancel"},
};

QString axActionName(const QString& busName) {
    const QString lower = busName.toLower();
    for (const ActionName& a : kActionNames)
        if (lower == QLatin1String(a.bus)) return QString::fromLatin1(a.ax);
    return busName;
}

} // namespace

// One call on the worker thread, against one element.
class Call {
public:
    Call(std::shared_ptr<X11Desktop> x11, const Ref& ref) : x11_(std::move(x11)), ref_(ref), object_(ref.object) {}

    AtspiAccessible* object() const { return object_; }
    const Ref& ref() const { return ref_; }

    AtspiRole role(AtspiAccessible* o) {
        Err err;
        const AtspiRole r = atspi_accessible_get_role(o, err.out());
        return err ? ATSPI_ROLE_INVALID : r;
    }
    bool hasState(AtspiAccessible* o, AtspiStateType state) {
        armCall();
        Owned<AtspiStateSet> set(atspi_accessible_get_state_set(o));
        return set && atspi_state_set_contains(set.get(), state);
    }
    bool isSecret(AtspiAccessible* o) { return role(o) == ATSPI_ROLE_PASSWORD_TEXT; }

    // Whether the element has the interface (named without its D-Bus prefix). The library
    // answers a failed read with no interfaces; a second call tells why.
    bool supports(AtspiAccessible* o, const char* name, AXError* error) {
        armCall();
        GArray* list = atspi_accessible_get_interfaces(o);
        bool found = false;
        const bool any = list && list->len > 0;
        for (guint i = 0; list && i < list->len; ++i)
            found = found || qstrcmp(g_array_index(list, gchar*, i), name) == 0;
        freeInterfaces(list);
        if (!any) {
            Err err;
            takeString(atspi_accessible_get_localized_role_name(o, err.out()));
            if (err) *error = err.code();
        }
        return found;
    }
    bool supports(AtspiAccessible* o, const char* name) {
        AXError ignored = AXError::success;
        return supports(o, name, &ignored);
    }

    QString roleName(AtspiAccessible* o) {
        return AtspiAccessibility::roleName(int(role(o)), hasState(o, ATSPI_STATE_MULTI_LINE));
    }
    static bool isTextInput(const QString& role) {
        return role == QLatin1String("AXTextField") || role == QLatin1String("AXTextArea") ||
               role == QLatin1String("AXComboBox") || role == QLatin1String("AXWebArea");
    }

    // A child of the application is a window, whatever its toolkit calls it.
    bool isTopLevel(AtspiAccessible* o) {
        if (isApplication(o)) return false;
        Err err;
        Owned<AtspiAccessible> p(atspi_accessible_get_parent(o, err.out()));
        return !err && p && isApplication(p.get());
    }

    // Qt counts text offsets in UTF-16 units; the bus (and other toolkits) in characters.
    // The toolkit is named by the program's root object only.
    bool countsUtf16(AtspiAccessible* o) {
        Err err;
        Owned<AtspiAccessible> app(atspi_accessible_get_application(o, err.out()));
        if (err || !app) return false;
        const QString toolkit = takeString(atspi_accessible_get_toolkit_name(app.get(), err.out()));
        return toolkit.startsWith(QLatin1String("qt"), Qt::CaseInsensitive);
    }

    std::optional<qint64> pid(AtspiAccessible* o, AXError* error = nullptr) {
        Err err;
        const guint p = atspi_accessible_get_process_id(o, err.out());
        if (err) {
            if (error) *error = err.code();
            return std::nullopt;
        }
        return qint64(p);
    }

    Owned<AtspiAccessible> parent(AtspiAccessible* o, AXError* error) {
        Err err;
        Owned<AtspiAccessible> p(atspi_accessible_get_parent(o, err.out()));
        if (err) *error = err.code();
        return p;
    }
    std::vector<Owned<AtspiAccessible>> children(AtspiAccessible* o, AXError* error) {
        std::vector<Owned<AtspiAccessible>> out;
        Err err;
        const gint n = atspi_accessible_get_child_count(o, err.out());
        if (err) {
            *error = err.code();
            return out;
        }
        for (gint i = 0; i < n; ++i) {
            Owned<AtspiAccessible> c(atspi_accessible_get_child_at_index(o, i, err.out()));
            if (err) {
                *error = err.code();
                return {};
            }
            if (c) out.push_back(std::move(c));
        }
        return out;
    }
    bool isApplication(AtspiAccessible* o) { return role(o) == ATSPI_ROLE_APPLICATION; }

    // The application object of the program with this process id. This program's own is never
    // given: Qt answers for it on the GUI thread, which may be the one waiting for the answer.
    Owned<AtspiAccessible> application(qint64 processId) {
        if (processId == QCoreApplication::applicationPid()) return nullptr;
        AXError ignored = AXError::success;
        for (auto& app : children(Connection::shared()->desktop(), &ignored))
            if (pid(app.get()) == processId) return std::move(app);
        return nullptr;
    }

    // The top-level window the element lies in (the element itself when it is one).
    Owned<AtspiAccessible> topLevel(AtspiAccessible* o, bool includeSelf, AXError* error) {
        Owned<AtspiAccessible> current(static_cast<AtspiAccessible*>(g_object_ref(o)));
        if (isApplication(o)) return nullptr;
        bool self = true;
        for (int depth = 0; depth < 256; ++depth) {
            Owned<AtspiAccessible> p = parent(current.get(), error);
            if (*error != AXError::success) return nullptr;
            if (!p) return nullptr;
            if (isApplication(p.get())) return (self && !includeSelf) ? nullptr : std::move(current);
            current = std::move(p);
            self = false;
        }
        return nullptr;
    }

    // The application's window with the focus: the active one, else the first one shown.
    Owned<AtspiAccessible> activeWindow(AtspiAccessible* app, AXError* error) {
        Owned<AtspiAccessible> shown;
        for (auto& w : children(app, error)) {
            if (hasState(w.get(), ATSPI_STATE_ACTIVE)) return std::move(w);
            if (!shown && hasState(w.get(), ATSPI_STATE_SHOWING)) shown = std::move(w);
        }
        return shown;
    }

    // The focused element under `root`, searched breadth first through what is shown.
    Owned<AtspiAccessible> focusedUnder(AtspiAccessible* root, AXError* error) {
        std::deque<Owned<AtspiAccessible>> queue;
        queue.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(root)));
        for (int seen = 0; !queue.empty() && seen < kFocusSearchBudget; ++seen) {
            Owned<AtspiAccessible> o = std::move(queue.front());
            queue.pop_front();
            armCall();
            Owned<AtspiStateSet> states(atspi_accessible_get_state_set(o.get()));
            // The root too: a toolkit may show a lone field as its own window.
            if (states && atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED)) return o;
            // Lists and tables that manage their descendants hold too many to walk.
            if (states && atspi_state_set_contains(states.get(), ATSPI_STATE_MANAGES_DESCENDANTS)) continue;
            AXError childError = AXError::success;
            for (auto& c : children(o.get(), &childError)) queue.push_back(std::move(c));
            if (childError != AXError::success && seen == 0) *error = childError;
        }
        return nullptr;
    }

    AXResult<AXValue> selectedRows(AtspiAccessible* o) {
        Owned<AtspiTable> table(atspi_accessible_get_table_iface(o));
        Err err;
        armCall();
        GArray* rows = atspi_table_get_selected_rows(table.get(), err.out());
        if (err) {
            if (rows) g_array_free(rows, TRUE);
            return {err.code(), {}};
        }
        std::vector<AXValue> out;
        for (guint i = 0; rows && i < rows->len && i < guint(kMaxSelectedChildren); ++i) {
            Err cellErr;
            armCall();
            Owned<AtspiAccessible> cell(
                atspi_table_get_accessible_at(table.get(), g_array_index(rows, gint, i), 0, cellErr.out()));
            if (cell) out.emplace_back(handle(cell.release()));
        }
        if (rows) g_array_free(rows, TRUE);
        return {AXError::success, AXValue(std::move(out))};
    }

    // The address of the document a window shows: the first element under it with the
    // document interface that names one ("DocURL", else "URI").
    QString documentURL(AtspiAccessible* window, AXError* error) {
        std::deque<Owned<AtspiAccessible>> queue;
        queue.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(window)));
        for (int seen = 0; !queue.empty() && seen < kFocusSearchBudget; ++seen) {
            Owned<AtspiAccessible> o = std::move(queue.front());
            queue.pop_front();
            if (supports(o.get(), "Document")) {
                armCall();
                Owned<AtspiDocument> d(atspi_accessible_get_document_iface(o.get()));
                for (const char* name : {"DocURL", "URI"}) {
                    if (!d) break;
                    Err err;
                    QByteArray key(name);
                    const QString url =
                        takeString(atspi_document_get_document_attribute_value(d.get(), key.data(), err.out()));
                    if (!err && !url.isEmpty()) return url;
                }
            }
            armCall();
            Owned<AtspiStateSet> states(atspi_accessible_get_state_set(o.get()));
            if (states && atspi_state_set_contains(states.get(), ATSPI_STATE_MANAGES_DESCENDANTS)) continue;
            AXError childError = AXError::success;
            for (auto& c : children(o.get(), &childError)) queue.push_back(std::move(c));
            if (childError != AXError::success && seen == 0) *error = childError;
        }
        return {};
    }

    // The program in front: the owner of the active X11 window, else one with an active window.
    // A program in front that is not on the bus (a terminal) has no elements: no other program
    // stands in for it.
    Owned<AtspiAccessible> frontApplication(AXError* error) {
        if (x11_)
            if (const auto active = x11_->activeWindow())
                if (const auto info = x11_->window(*active); info && info->ownerProcessIdentifier > 0)
                    return application(info->ownerProcessIdentifier);
        for (auto& app : children(Connection::shared()->desktop(), error)) {
            if (pid(app.get()) == QCoreApplication::applicationPid()) continue;
            AXError ignored = AXError::success;
            for (auto& w : children(app.get(), &ignored))
                if (hasState(w.get(), ATSPI_STATE_ACTIVE)) return std::move(app);
        }
        return nullptr;
    }

    std::optional<CGRect> frame(AtspiAccessible* o, AXError* error) {
        Owned<AtspiComponent> component(atspi_accessible_get_component_iface(o));
        if (!component) {
            *error = AXError::attributeUnsupported;
            return std::nullopt;
        }
        Err err;
        std::unique_ptr<AtspiRect, Free> r(
            atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, err.out()));
        if (err || !r) {
            *error = err ? err.code() : AXError::failure;
            return std::nullopt;
        }
        return CGRect(r->x, r->y, r->width, r->height);
    }

    // The X11 window of a top-level element: same process, the closest frame, the title as the
    // tie-breaker.
    AXResult<quint32> x11Window(AtspiAccessible* window) {
        if (!x11_) return {AXError::failure, 0};
        AXError error = AXError::success;
        const auto owner = pid(window, &error);
        if (!owner) return {error, 0};
        const auto bounds = frame(window, &error);
        if (!bounds) return {error, 0};
        Err err;
        const QString name = takeString(atspi_accessible_get_name(window, err.out()));
        const auto list = x11_->windowList();
        if (!list) return {AXError::failure, 0};
        std::optional<WindowInfo> best;
        double bestScore = 0;
        for (const WindowInfo& w : *list) {
            if (w.ownerProcessIdentifier != *owner) continue;
            const CGRect& b = w.bounds;
            double score = std::abs(b.origin.x - bounds->origin.x) + std::abs(b.origin.y - bounds->origin.y) +
                           std::abs(b.size.width - bounds->size.width) + std::abs(b.size.height - bounds->size.height);
            if (!name.isEmpty() && w.title == name) score -= 0.5;
            if (!w.isOnscreen) score += 1.0;
            if (!best || score < bestScore) {
                best = w;
                bestScore = score;
            }
        }
        // Decorations of a window manager move and grow a frame by a title bar and borders.
        constexpr double kTolerance = 96;
        if (!best || bestScore > kTolerance) return {AXError::failure, 0};
        return {AXError::success, best->number};
    }

    // ---- Text ----

    struct TextState {
        QString text;                                // empty for a secret
        qint64 characters = 0;                       // on the bus
        qint64 selectionStart = 0, selectionEnd = 0; // characters
    };
    std::optional<TextState> textState(AtspiAccessible* o, bool withText, AXError* error) {
        Owned<AtspiText> t(atspi_accessible_get_text_iface(o));
        if (!t) {
            *error = AXError::attributeUnsupported;
            return std::nullopt;
        }
        TextState s;
        Err err;
        s.characters = atspi_text_get_character_count(t.get(), err.out());
        if (err) return fail(err, error);
        if (withText && !isSecret(o)) {
            s.text = takeString(atspi_text_get_text(t.get(), 0, gint(s.characters), err.out()));
            if (err) return fail(err, error);
        }
        const gint selections = atspi_text_get_n_selections(t.get(), err.out());
        if (err) return fail(err, error);
        if (selections > 0) {
            std::unique_ptr<AtspiRange, Free> r(atspi_text_get_selection(t.get(), 0, err.out()));
            if (err) return fail(err, error);
            if (r) {
                s.selectionStart = std::min(r->start_offset, r->end_offset);
                s.selectionEnd = std::max(r->start_offset, r->end_offset);
                return s;
            }
        }
        s.selectionStart = s.selectionEnd = atspi_text_get_caret_offset(t.get(), err.out());
        if (err) return fail(err, error);
        return s;
    }
    static std::nullopt_t fail(const Err& err, AXError* error) {
        *error = err.code();
        return std::nullopt;
    }

    // ---- Attributes ----

    AXResult<AXValue> readParameterized(const QString& a, const AXValue& parameter) {
        if (ref_.systemWide || a != AXNames::boundsForRange) return {AXError::parameterizedAttributeUnsupported, {}};
        const std::optional<AXRange> range = parameter.range();
        if (!range || range->location < 0 || range->length < 0) return {AXError::illegalArgument, {}};
        AtspiAccessible* o = object_;
        AXError error = AXError::success;
        if (!supports(o, "Text", &error))
            return {error == AXError::success ? AXError::parameterizedAttributeUnsupported : error, {}};
        Owned<AtspiText> t(atspi_accessible_get_text_iface(o));
        if (!t) return {AXError::parameterizedAttributeUnsupported, {}};
        qint64 start = range->location, end = range->location + range->length;
        if (!isSecret(o) && !countsUtf16(o)) {
            // The range counts UTF-16 units; the bus counts characters.
            const auto s = textState(o, true, &error);
            if (!s) return {error, {}};
            const auto characters = [&](qint64 units) {
                return qint64(s->text.left(qsizetype(std::min<qint64>(units, s->text.size()))).toUcs4().size());
            };
            start = characters(start);
            end = characters(end);
        }
        Err err;
        std::unique_ptr<AtspiRect, Free> r(
            atspi_text_get_range_extents(t.get(), gint(start), gint(end), ATSPI_COORD_TYPE_SCREEN, err.out()));
        if (err) return {err.code(), {}};
        if (!r) return {AXError::noValue, {}};
        return {AXError::success, CGRect(r->x, r->y, r->width, r->height)};
    }

    AXResult<AXValue> read(const QString& a) {
        if (ref_.systemWide) return readSystemWide(a);
        AtspiAccessible* o = object_;
        AXError error = AXError::success;
        auto result = [&error](AXValue v) -> AXResult<AXValue> {
            if (error != AXError::success) return {error, {}};
            if (v.isNone()) return {AXError::noValue, {}};
            return {AXError::success, std::move(v)};
        };
        if (a == AXNames::role) {
            Err err;
            const AtspiRole r = atspi_accessible_get_role(o, err.out());
            if (err) return {err.code(), {}};
            const QString name = AtspiAccessibility::roleName(int(r), hasState(o, ATSPI_STATE_MULTI_LINE));
            if (!isTextInput(name) && isTopLevel(o)) return {AXError::success, QStringLiteral("AXWindow")};
            return {AXError::success, name};
        }
        if (a == AXNames::subrole) {
            if (isSecret(o)) return {AXError::success, QStringLiteral("AXSecureTextField")};
            return {AXError::noValue, {}};
        }
        if (a == AXNames::roleDescription || a == AXNames::title || a == AXNames::description ||
            a == AXNames::identifier) {
            Err err;
            gchar* s = a == AXNames::roleDescription ? atspi_accessible_get_localized_role_name(o, err.out())
                       : a == AXNames::title         ? atspi_accessible_get_name(o, err.out())
                       : a == AXNames::description   ? atspi_accessible_get_description(o, err.out())
                                                     : atspi_accessible_get_accessible_id(o, err.out());
            const QString value = takeString(s);
            if (err) return {err.code(), {}};
            if (value.isEmpty() && a == AXNames::identifier) return {AXError::noValue, {}};
            return {AXError::success, value};
        }
        if (a == AXNames::value) {
            if (supports(o, "Text", &error)) {
                // A password is never read.
                if (isSecret(o)) return {AXError::noValue, {}};
                const auto s = textState(o, true, &error);
                return result(s ? AXValue(s->text) : AXValue());
            }
            if (error != AXError::success) return {error, {}};
            if (Owned<AtspiValue> v{atspi_accessible_get_value_iface(o)}) {
                Err err;
                const double number = atspi_value_get_current_value(v.get(), err.out());
                if (err) return {err.code(), {}};
                return {AXError::success, number};
            }
            return {AXError::noValue, {}};
        }
        if (a == AXNames::selectedText || a == AXNames::selectedTextRange || a == AXNames::numberOfCharacters) {
            if (!supports(o, "Text", &error)) return {error == AXError::success ? AXError::noValue : error, {}};
            const bool secret = isSecret(o);
            const bool units = secret || countsUtf16(o);
            if (a == AXNames::selectedText && secret) return {AXError::noValue, {}};
            const auto s = textState(o, !secret, &error);
            if (!s) return {error, {}};
            // A secret's offsets stay in characters: its text is not read to convert them.
            auto u16 = [&](qint64 c) { return units ? c : utf16Offset(s->text, c); };
            const qint64 start = u16(s->selectionStart), end = u16(s->selectionEnd);
            if (a == AXNames::selectedText) return {AXError::success, s->text.mid(start, end - start)};
            if (a == AXNames::numberOfCharacters)
                return {AXError::success, units ? s->characters : qint64(s->text.size())};
            return {AXError::success, AXRange{start, end - start}};
        }
        if (a == AXNames::position || a == AXNames::size) {
            const auto f = frame(o, &error);
            if (!f) return {error, {}};
            return {AXError::success, a == AXNames::position ? AXValue(f->origin) : AXValue(f->size)};
        }
        if (a == AXNames::children || a == AXNames::windows) {
            if (a == AXNames::windows && !isApplication(o)) return {AXError::attributeUnsupported, {}};
            std::vector<AXValue> out;
            for (auto& c : children(o, &error))
                if (a == AXNames::children || isTopLevel(c.get())) out.emplace_back(handle(c.release()));
            return result(std::move(out));
        }
        if (a == AXNames::selectedChildren) {
            // Item views (a file manager's icons and rows) name their selected items; a table
            // that only tells its selected rows gives each row's first cell.
            if (!supports(o, "Selection", &error)) {
                if (error != AXError::success) return {error, {}};
                if (!supports(o, "Table", &error)) return {error == AXError::success ? AXError::noValue : error, {}};
                return selectedRows(o);
            }
            Owned<AtspiSelection> selection(atspi_accessible_get_selection_iface(o));
            Err err;
            const gint count = std::min(atspi_selection_get_n_selected_children(selection.get(), err.out()),
                                        gint(kMaxSelectedChildren));
            if (err) return {err.code(), {}};
            std::vector<AXValue> out;
            for (gint i = 0; i < count; ++i) {
                Err childErr;
                Owned<AtspiAccessible> c(atspi_selection_get_selected_child(selection.get(), i, childErr.out()));
                if (childErr) return {childErr.code(), {}};
                if (c) out.emplace_back(handle(c.release()));
            }
            return result(std::move(out));
        }
        if (a == AXNames::parent) {
            if (isApplication(o)) return {AXError::noValue, {}};
            Owned<AtspiAccessible> p = parent(o, &error);
            return result(p ? AXValue(handle(p.release())) : AXValue());
        }
        if (a == AXNames::window || a == AXNames::topLevelUIElement) {
            // A field shown as its own window is its own window.
            Owned<AtspiAccessible> w = topLevel(o, isTextInput(roleName(o)), &error);
            return result(w ? AXValue(handle(w.release())) : AXValue());
        }
        if (a == AXNames::focusedWindow || a == AXNames::mainWindow) {
            if (!isApplication(o)) return {AXError::attributeUnsupported, {}};
            Owned<AtspiAccessible> w = activeWindow(o, &error);
            return result(w ? AXValue(handle(w.release())) : AXValue());
        }
        if (a == AXNames::focusedUIElement) {
            Owned<AtspiAccessible> root = isApplication(o) ? activeWindow(o, &error) : nullptr;
            if (!isApplication(o)) root.reset(static_cast<AtspiAccessible*>(g_object_ref(o)));
            Owned<AtspiAccessible> f = root ? focusedUnder(root.get(), &error) : nullptr;
            return result(f ? AXValue(handle(f.release())) : AXValue());
        }
        if (a == AXNames::document) {
            if (!isTopLevel(o)) return {AXError::attributeUnsupported, {}};
            const QString url = documentURL(o, &error);
            return result(url.isEmpty() ? AXValue() : AXValue(url));
        }
        if (a == AXNames::focused) return {AXError::success, hasState(o, ATSPI_STATE_FOCUSED)};
        if (a == AXNames::enabled)
            return {AXError::success, hasState(o, ATSPI_STATE_ENABLED) || hasState(o, ATSPI_STATE_SENSITIVE)};
        if (a == AXNames::editable) return {AXError::success, hasState(o, ATSPI_STATE_EDITABLE)};
        if (a == AXNames::main) {
            if (!isTopLevel(o)) return {AXError::attributeUnsupported, {}};
            return {AXError::success, hasState(o, ATSPI_STATE_ACTIVE)};
        }
        if (a == AXNames::frontmost) {
            if (!isApplication(o)) return {AXError::attributeUnsupported, {}};
            Owned<AtspiAccessible> front = frontApplication(&error);
            return result(front ? AXValue(pid(front.get()) == pid(o)) : AXValue(false));
        }
        return {AXError::attributeUnsupported, {}};
    }

    AXResult<AXValue> readSystemWide(const QString& a) {
        AXError error = AXError::success;
        if (a == AXNames::role) return {AXError::success, QStringLiteral("AXSystemWide")};
        if (a == AXNames::focusedApplication || a == AXNames::focusedUIElement) {
            Owned<AtspiAccessible> app = frontApplication(&error);
            if (!app) return {error == AXError::success ? AXError::noValue : error, {}};
            if (a == AXNames::focusedApplication) return {AXError::success, handle(app.release())};
            Owned<AtspiAccessible> window = activeWindow(app.get(), &error);
            Owned<AtspiAccessible> f = window ? focusedUnder(window.get(), &error) : nullptr;
            if (!f) return {error == AXError::success ? AXError::noValue : error, {}};
            return {AXError::success, handle(f.release())};
        }
        return {AXError::attributeUnsupported, {}};
    }

    QStringList names() {
        if (ref_.systemWide) return {AXNames::role, AXNames::focusedUIElement, AXNames::focusedApplication};
        AtspiAccessible* o = object_;
        QStringList out = {AXNames::role,        AXNames::roleDescription, AXNames::title,
                           AXNames::description, AXNames::parent,          AXNames::children,
                           AXNames::focused,     AXNames::enabled,         AXNames::editable};
        if (isSecret(o)) out << AXNames::subrole;
        if (supports(o, "Component")) out << AXNames::position << AXNames::size;
        if (supports(o, "Selection") || supports(o, "Table")) out << AXNames::selectedChildren;
        if (supports(o, "Text")) {
            out << AXNames::numberOfCharacters << AXNames::selectedTextRange;
            if (!isSecret(o)) out << AXNames::value << AXNames::selectedText;
        } else if (supports(o, "Value")) {
            out << AXNames::value;
        }
        if (isApplication(o)) {
            out.removeAll(AXNames::parent);
            out << AXNames::windows << AXNames::focusedWindow << AXNames::mainWindow << AXNames::focusedUIElement
                << AXNames::frontmost;
        } else {
            out << AXNames::window << AXNames::topLevelUIElement;
            if (isTopLevel(o)) out << AXNames::main << AXNames::document;
        }
        return out;
    }

    bool settable(const QString& a) {
        if (ref_.systemWide) return false;
        AtspiAccessible* o = object_;
        if (a == AXNames::value || a == AXNames::selectedText)
            return supports(o, "EditableText") && hasState(o, ATSPI_STATE_EDITABLE);
        if (a == AXNames::selectedTextRange) return supports(o, "Text");
        if (a == AXNames::focused) return supports(o, "Component") && hasState(o, ATSPI_STATE_FOCUSABLE);
        if (a == AXNames::main) return x11_ && isTopLevel(o);
        if (a == AXNames::frontmost) return x11_ && isApplication(o);
        return false;
    }

    AXError write(const QString& a, const AXValue& value) {
        if (ref_.systemWide) return AXError::attributeUnsupported;
        AtspiAccessible* o = object_;
        Err err;
        if (a == AXNames::value) {
            const auto s = value.string();
            if (!s) return AXError::illegalArgument;
            if (!settable(a)) return AXError::failure;
            Owned<AtspiEditableText> e(atspi_accessible_get_editable_text_iface(o));
            const bool done = atspi_editable_text_set_text_contents(e.get(), s->toUtf8().constData(), err.out());
            return err ? err.code() : done ? AXError::success : AXError::failure;
        }
        if (a == AXNames::selectedText) {
            const auto s = value.string();
            if (!s) return AXError::illegalArgument;
            if (!settable(a)) return AXError::failure;
            AXError error = AXError::success;
            const auto state = textState(o, false, &error);
            if (!state) return error;
            Owned<AtspiEditableText> e(atspi_accessible_get_editable_text_iface(o));
            const gint start = gint(state->selectionStart);
            if (state->selectionEnd > state->selectionStart) {
                atspi_editable_text_delete_text(e.get(), start, gint(state->selectionEnd), err.out());
                if (err) return err.code();
            }
            const QByteArray utf8 = s->toUtf8();
            const gint length = gint(countsUtf16(o) ? s->size() : s->toUcs4().size());
            if (length > 0) {
                atspi_editable_text_insert_text(e.get(), start, utf8.constData(), length, err.out());
                if (err) return err.code();
            }
            Owned<AtspiText> t(atspi_accessible_get_text_iface(o));
            atspi_text_set_caret_offset(t.get(), start + length, err.out());
            return AXError::success; // the text went in; a toolkit may refuse to move the caret
        }
        if (a == AXNames::selectedTextRange) {
            const auto r = value.range();
            if (!r || r->location < 0 || r->length < 0) return AXError::illegalArgument;
            Owned<AtspiText> t(atspi_accessible_get_text_iface(o));
            if (!t) return AXError::attributeUnsupported;
            qint64 start = r->location, end = r->location + r->length;
            if (!isSecret(o) && !countsUtf16(o)) {
                AXError error = AXError::success;
                const auto state = textState(o, true, &error);
                if (!state) return error;
                start = characterOffset(state->text, start);
                end = characterOffset(state->text, end);
            }
            bool done = false;
            if (end == start) {
                done = atspi_text_set_caret_offset(t.get(), gint(start), err.out());
            } else {
                const gint selections = atspi_text_get_n_selections(t.get(), err.out());
                if (err) return err.code();
                done = selections > 0 ? atspi_text_set_selection(t.get(), 0, gint(start), gint(end), err.out())
                                      : atspi_text_add_selection(t.get(), gint(start), gint(end), err.out());
            }
            return err ? err.code() : done ? AXError::success : AXError::failure;
        }
        if (a == AXNames::focused) {
            if (!value.boolean()) return AXError::illegalArgument;
            if (!settable(a)) return AXError::failure;
            if (!*value.boolean()) return AXError::success;
            Owned<AtspiComponent> c(atspi_accessible_get_component_iface(o));
            const bool done = atspi_component_grab_focus(c.get(), err.out());
            return err ? err.code() : done ? AXError::success : AXError::failure;
        }
        if (a == AXNames::main || a == AXNames::frontmost) {
            if (!value.boolean()) return AXError::illegalArgument;
            if (!settable(a)) return AXError::attributeUnsupported;
            if (!*value.boolean()) return AXError::success;
            return raise(o);
        }
        if (a == AXNames::manualAccessibility || a == AXNames::enhancedUserInterface)
            return AXError::attributeUnsupported;
        return names().contains(a) ? AXError::failure : AXError::attributeUnsupported;
    }

    // Brings the window (or the application's window) to the front through the window manager.
    AXError raise(AtspiAccessible* o) {
        if (!x11_) return AXError::failure;
        AXError error = AXError::success;
        Owned<AtspiAccessible> window =
            isApplication(o) ? activeWindow(o, &error) : Owned<AtspiAccessible>(topLevel(o, true, &error));
        if (!window) return error == AXError::success ? AXError::failure : error;
        const auto number = x11Window(window.get());
        if (!number.ok()) return number.error;
        return x11_->activate(number.value) ? AXError::success : AXError::failure;
    }

    // ---- Hit testing ----

    AXResult<AXElement> hit(float x, float y) {
        AXError error = AXError::success;
        const CGPoint p{x, y};
        Owned<AtspiAccessible> start;
        auto windowAt = [&](AtspiAccessible* app) -> Owned<AtspiAccessible> {
            for (auto& w : children(app, &error)) {
                if (!hasState(w.get(), ATSPI_STATE_SHOWING)) continue;
                AXError ignored = AXError::success;
                if (const auto f = frame(w.get(), &ignored); f && f->contains(p)) return std::move(w);
            }
            return nullptr;
        };
        if (ref_.systemWide) {
            if (!x11_) return {AXError::failure, {}};
            const auto list = x11_->windowList();
            for (const WindowInfo& w : list.value_or(QList<WindowInfo>{})) {
                if (!w.isOnscreen || !w.bounds.contains(p)) continue;
                if (Owned<AtspiAccessible> app = application(w.ownerProcessIdentifier)) start = windowAt(app.get());
                break; // the front window there covers the others
            }
        } else if (isApplication(object_)) {
            start = windowAt(object_);
        } else {
            start.reset(static_cast<AtspiAccessible*>(g_object_ref(object_)));
        }
        if (!start) return {error == AXError::success ? AXError::noValue : error, {}};
        for (int depth = 0; depth < kHitTestDepth; ++depth) {
            Owned<AtspiComponent> c(atspi_accessible_get_component_iface(start.get()));
            if (!c) break;
            Err err;
            Owned<AtspiAccessible> next(
                atspi_component_get_accessible_at_point(c.get(), gint(x), gint(y), ATSPI_COORD_TYPE_SCREEN, err.out()));
            if (err) return {err.code(), {}};
            if (!next || next.get() == start.get()) break;
            start = std::move(next);
        }
        return {AXError::success, handle(start.release())};
    }

    // ---- Actions ----

    AXResult<QStringList> actions() {
        if (ref_.systemWide) return {AXError::success, {}};
        QStringList out;
        if (Owned<AtspiAction> action{atspi_accessible_get_action_iface(object_)}) {
            Err err;
            const gint n = atspi_action_get_n_actions(action.get(), err.out());
            if (err) return {err.code(), {}};
            for (gint i = 0; i < n; ++i) {
                const QString name = axActionName(takeString(atspi_action_get_action_name(action.get(), i, err.out())));
                if (err) return {err.code(), {}};
                if (!name.isEmpty() && !out.contains(name)) out << name;
            }
        }
        if (x11_ && isTopLevel(object_) && !out.contains(AXNames::raiseAction)) out << AXNames::raiseAction;
        return {AXError::success, out};
    }

    AXError perform(const QString& name) {
        if (ref_.systemWide) return AXError::actionUnsupported;
        if (Owned<AtspiAction> action{atspi_accessible_get_action_iface(object_)}) {
            Err err;
            const gint n = atspi_action_get_n_actions(action.get(), err.out());
            if (err) return err.code();
            for (gint i = 0; i < n; ++i) {
                const QString candidate =
                    axActionName(takeString(atspi_action_get_action_name(action.get(), i, err.out())));
                if (err) return err.code();
                if (candidate != name) continue;
                const bool done = atspi_action_do_action(action.get(), i, err.out());
                return err ? err.code() : done ? AXError::success : AXError::failure;
            }
        }
        if (name == AXNames::raiseAction && x11_ && isTopLevel(object_)) return raise(object_);
        return AXError::actionUnsupported;
    }

    AXResult<quint32> windowNumber() {
        if (ref_.systemWide || isApplication(object_)) return {AXError::failure, 0};
        AXError error = AXError::success;
        Owned<AtspiAccessible> window = topLevel(object_, true, &error);
        if (!window) return {error == AXError::success ? AXError::failure : error, 0};
        return x11Window(window.get());
    }

private:
    std::shared_ptr<X11Desktop> x11_;
    const Ref& ref_;
    AtspiAccessible* object_;
};

} // namespace atspi

using atspi::Budget;
using atspi::Call;
using atspi::Connection;
using atspi::Err;
using atspi::Ref;

namespace {

// Runs `f` with a call against `element` on the worker thread, with that element's time-out.
template <typename T>
AXResult<T> invalid(const AXElement& element) {
    return {element.as<Ref>() ? AXError::invalidUIElement : AXError::illegalArgument, T{}};
}

void timedOut(AXError& e) { e = AXError::cannotComplete; }
template <typename T>
void timedOut(AXResult<T>& r) {
    r = AXResult<T>{AXError::cannotComplete, T{}};
}

// Runs `f` with a call against `element` on the worker thread, within that element's time-out:
// an operation that outlives it is reported as timed out (some of its reads may have failed
// without saying so).
template <typename R, typename F>
R onElement(Clock& clock, const std::shared_ptr<X11Desktop>& x11, const AXElement& element, R invalid, F&& f) {
    const Ref* ref = element.as<Ref>();
    Connection* c = Connection::shared();
    if (!ref || !c) return invalid;
    if (!ref->systemWide && !ref->object) return invalid; // a process without elements
    return c->run([&]() -> R {
        Budget budget(clock, c->timeoutMs(ref->systemWide ? QByteArray() : ref->key));
        Budget* outer = std::exchange(Budget::current(), &budget);
        Call call(x11, *ref);
        R result = f(call);
        Budget::current() = outer;
        if (budget.expired()) timedOut(result);
        return result;
    });
}

} // namespace

std::shared_ptr<AtspiAccessibility> AtspiAccessibility::connect(std::shared_ptr<X11Desktop> x11, Clock* clock) {
    if (!Connection::shared()) return nullptr;
    return std::shared_ptr<AtspiAccessibility>(new AtspiAccessibility(std::move(x11), clock));
}

AtspiAccessibility::AtspiAccessibility(std::shared_ptr<X11Desktop> x11, Clock* clock)
    : x11_(std::move(x11)), clock_(clock) {
    // The launcher's news is read again here, where a switch that became unknown is asked once.
    new AccessibilitySwitchWatcher(
        [this] {
            const bool trusted = isProcessTrusted();
            if (reportedTrust_ == trusted) return;
            reportedTrust_ = trusted;
            emit trustSwitched(trusted);
        },
        this);
}

Clock& AtspiAccessibility::clock() const { return clock_ ? *clock_ : Clock::shared(); }

AtspiAccessibility::~AtspiAccessibility() = default;

std::size_t AtspiAccessibility::elementObjectsAlive() { return atspi::elementObjectsAlive.load(); }

QString AtspiAccessibility::roleName(int atspiRole, bool multiLine) {
    switch (AtspiRole(atspiRole)) {
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
        return QStringLiteral("AXTextField");
    case ATSPI_ROLE_TEXT:
        return multiLine ? QStringLiteral("AXTextArea") : QStringLiteral("AXTextField");
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_TERMINAL:
        return QStringLiteral("AXTextArea");
    case ATSPI_ROLE_COMBO_BOX:
        return QStringLiteral("AXComboBox");
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_FRAME:
        return QStringLiteral("AXWebArea");
    case ATSPI_ROLE_APPLICATION:
        return QStringLiteral("AXApplication");
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_FILE_CHOOSER:
    case ATSPI_ROLE_ALERT:
        return QStringLiteral("AXWindow");
    case ATSPI_ROLE_PUSH_BUTTON:
        return QStringLiteral("AXButton");
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_CHECK_BOX:
        return QStringLiteral("AXCheckBox");
    case ATSPI_ROLE_RADIO_BUTTON:
        return QStringLiteral("AXRadioButton");
    case ATSPI_ROLE_SLIDER:
        return QStringLiteral("AXSlider");
    case ATSPI_ROLE_SPIN_BUTTON:
        return QStringLiteral("AXIncrementor");
    case ATSPI_ROLE_PROGRESS_BAR:
        return QStringLiteral("AXProgressIndicator");
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION:
    case ATSPI_ROLE_HEADING:
        return QStringLiteral("AXStaticText");
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
        return QStringLiteral("AXImage");
    case ATSPI_ROLE_TABLE:
    case ATSPI_ROLE_TREE_TABLE:
        return QStringLiteral("AXTable");
    case ATSPI_ROLE_TREE:
        return QStringLiteral("AXOutline");
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
        return QStringLiteral("AXList");
    case ATSPI_ROLE_TOOL_BAR:
        return QStringLiteral("AXToolbar");
    case ATSPI_ROLE_PAGE_TAB_LIST:
        return QStringLiteral("AXTabGroup");
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
        return QStringLiteral("AXMenuItem");
    case ATSPI_ROLE_MENU:
        return QStringLiteral("AXMenu");
    case ATSPI_ROLE_MENU_BAR:
        return QStringLiteral("AXMenuBar");
    case ATSPI_ROLE_LINK:
        return QStringLiteral("AXLink");
    case ATSPI_ROLE_SCROLL_PANE:
        return QStringLiteral("AXScrollArea");
    case ATSPI_ROLE_SPLIT_PANE:
        return QStringLiteral("AXSplitGroup");
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_PAGE_TAB:
    case ATSPI_ROLE_INTERNAL_FRAME:
    case ATSPI_ROLE_VIEWPORT:
        return QStringLiteral("AXGroup");
    default:
        return QStringLiteral("AXUnknown");
    }
}

bool AtspiAccessibility::isProcessTrusted() const {
    if (!Connection::shared()) return false;
    // A bus reached without its launcher (an address given directly) has no switch to read.
    return AccessibilityBusStatus::followedIsEnabled().value_or(true);
}

bool AtspiAccessibility::requestTrust() {
    // The desktop asks nobody: the request is switching the bus on, as its settings panel does.
    if (Connection::shared() && AccessibilityBusStatus::isEnabled() == false) AccessibilityBusStatus::setEnabled(true);
    return isProcessTrusted();
}

AXElement AtspiAccessibility::systemWideElement() { return AXElement(std::make_shared<Ref>()); }

AXElement AtspiAccessibility::applicationElement(qint64 processIdentifier) {
    Connection* c = Connection::shared();
    // As on other desktops, a handle is made even when no such program is on the bus; its calls
    // fail. This program's own elements get one too, at once (see Call::application).
    if (processIdentifier == QCoreApplication::applicationPid())
        return AXElement(std::make_shared<Ref>(processIdentifier));
    // The handle is made on the worker too: the library is not thread-safe.
    return c->run([&]() -> AXElement {
        Budget budget(clock(), c->timeoutMs({}));
        Budget* outer = std::exchange(Budget::current(), &budget);
        Ref systemWide;
        Call call(x11_, systemWide);
        AtspiAccessible* found = call.application(processIdentifier).release();
        AXElement element = found ? atspi::handle(found) : AXElement(std::make_shared<Ref>(processIdentifier));
        Budget::current() = outer;
        return element;
    });
}

AXResult<AXValue> AtspiAccessibility::copyAttributeValue(const AXElement& element, const QString& attribute) {
    return onElement(clock(), x11_, element, invalid<AXValue>(element), [&](Call& c) { return c.read(attribute); });
}

AXResult<AXValue> AtspiAccessibility::copyParameterizedAttributeValue(const AXElement& element,
                                                                      const QString& attribute,
                                                                      const AXValue& parameter) {
    return onElement(clock(), x11_, element, invalid<AXValue>(element),
                     [&](Call& c) { return c.readParameterized(attribute, parameter); });
}

AXResult<QStringList> AtspiAccessibility::copyAttributeNames(const AXElement& element) {
    return onElement(clock(), x11_, element, invalid<QStringList>(element), [&](Call& c) {
        return AXResult<QStringList>{AXError::success, c.names()};
    });
}

AXResult<bool> AtspiAccessibility::isAttributeSettable(const AXElement& element, const QString& attribute) {
    return onElement(clock(), x11_, element, invalid<bool>(element), [&](Call& c) {
        return AXResult<bool>{AXError::success, c.settable(attribute)};
    });
}

AXError AtspiAccessibility::setAttributeValue(const AXElement& element, const QString& attribute,
                                              const AXValue& value) {
    return onElement(clock(), x11_, element, invalid<bool>(element).error,
                     [&](Call& c) { return c.write(attribute, value); });
}

AXResult<qint64> AtspiAccessibility::attributeValueCount(const AXElement& element, const QString& attribute) {
    return arrayCount(copyAttributeValue(element, attribute));
}

AXResult<std::vector<AXValue>> AtspiAccessibility::copyAttributeValues(const AXElement& element,
                                                                       const QString& attribute, qint64 index,
                                                                       qint64 maxValues) {
    return arraySlice(copyAttributeValue(element, attribute), index, maxValues);
}

AXResult<AXElement> AtspiAccessibility::elementAtPosition(const AXElement& root, float x, float y) {
    return onElement(clock(), x11_, root, invalid<AXElement>(root), [&](Call& c) { return c.hit(x, y); });
}

AXResult<QStringList> AtspiAccessibility::copyActionNames(const AXElement& element) {
    return onElement(clock(), x11_, element, invalid<QStringList>(element), [&](Call& c) { return c.actions(); });
}

AXError AtspiAccessibility::performAction(const AXElement& element, const QString& action) {
    return onElement(clock(), x11_, element, invalid<bool>(element).error, [&](Call& c) { return c.perform(action); });
}

AXResult<qint64> AtspiAccessibility::processIdentifier(const AXElement& element) {
    return onElement(clock(), x11_, element, invalid<qint64>(element), [&](Call& c) -> AXResult<qint64> {
        if (c.ref().systemWide) return {AXError::illegalArgument, 0};
        AXError error = AXError::success;
        const auto pid = c.pid(c.object(), &error);
        if (!pid) return {error, 0};
        return {AXError::success, *pid};
    });
}

AXResult<quint32> AtspiAccessibility::windowNumber(const AXElement& element) {
    return onElement(clock(), x11_, element, invalid<quint32>(element), [&](Call& c) { return c.windowNumber(); });
}

AXError AtspiAccessibility::setMessagingTimeout(const AXElement& element, float seconds) {
    if (!(seconds >= 0)) return AXError::illegalArgument;
    const auto* ref = element.as<Ref>();
    if (!ref) return AXError::illegalArgument;
    if (!ref->systemWide && !ref->object) return AXError::invalidUIElement;
    Connection::shared()->setTimeout(ref->systemWide ? QByteArray() : ref->key, seconds);
    return AXError::success;
}

namespace {

class AtspiObserver final : public AXObserver {
public:
    explicit AtspiObserver(quint64 id) : id_(id) {}
    ~AtspiObserver() override { atspi::Observers::shared().remove(id_); }

    AXError addNotification(const AXElement& element, const QString& notification) override {
        const Ref* ref = element.as<Ref>();
        if (!ref || !ref->object) return AXError::invalidUIElement;
        if (std::none_of(std::begin(atspi::kEventNames), std::end(atspi::kEventNames),
                         [&](const atspi::EventName& e) { return notification == QLatin1String(e.ax); }))
            return AXError::notificationUnsupported;
        Connection* c = Connection::shared();
        const bool whole = c->run([&] {
            Err err;
            return atspi_accessible_get_role(ref->object, err.out()) == ATSPI_ROLE_APPLICATION;
        });
        return atspi::Observers::shared().addRegistration(id_, {ref->key, whole, notification});
    }
    AXError removeNotification(const AXElement& element, const QString& notification) override {
        const Ref* ref = element.as<Ref>();
        if (!ref) return AXError::invalidUIElement;
        return atspi::Observers::shared().removeRegistration(id_, ref->key, notification);
    }

private:
    quint64 id_;
};

} // namespace

AXResult<std::shared_ptr<AXObserver>> AtspiAccessibility::createObserver(qint64 processIdentifier,
                                                                         AXObserverCallback callback) {
    const AXElement app = applicationElement(processIdentifier);
    if (!app.as<Ref>()->object) return {AXError::illegalArgument, nullptr};
    if (!Connection::shared()->run([] { return atspi::Observers::shared().listen(); }))
        return {AXError::cannotComplete, nullptr};
    const quint64 id = atspi::Observers::shared().add(processIdentifier, std::move(callback));
    return {AXError::success, std::make_shared<AtspiObserver>(id)};
}

} // namespace ostrel
