#include <gio/gio.h>

#include "platform/linux/AccessibilityBusStatus.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace ostrel::AccessibilityBusStatus {

namespace {

constexpr const char* kBusName = "org.a11y.Bus";
constexpr const char* kPath = "/org/a11y/bus";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kStatus = "org.a11y.Status";
constexpr const char* kEnabled = "IsEnabled";
constexpr const char* kDBus = "org.freedesktop.DBus";

struct Err {
    GError* e = nullptr;
    ~Err() {
        if (e) g_error_free(e);
    }
};

// What is known of the switch on the kept connection. `absent`: nothing owns the launcher's name
// and none can be started, so there is no switch to read until one appears.
enum class Known { unknown, on, off, absent };

struct Follower {
    std::mutex lock;
    GDBusConnection* connection = nullptr; // the kept connection whose filter and matches feed `known`
    Known known = Known::unknown;
    unsigned long long epoch = 0; // moves on with every announcement, so a read that crossed one is not kept
    std::map<int, std::function<void()>> listeners;
    int nextListener = 0;

    // Caller holds the lock.
    void become(Known next) {
        ++epoch;
        if (known == next) return;
        known = next;
        for (auto& [id, listener] : listeners) listener();
    }
};

// Lives as long as the process: the bus's thread may run the filter at any moment.
Follower& follower() {
    static auto* f = new Follower;
    return *f;
}

bool isSignal(GDBusMessage* m, const char* interface, const char* member) {
    const char* i = g_dbus_message_get_interface(m);
    const char* n = g_dbus_message_get_member(m);
    return i && n && std::strcmp(i, interface) == 0 && std::strcmp(n, member) == 0;
}

// What a message says of the switch, if anything.
std::optional<Known> announced(GDBusMessage* m) {
    GVariant* body = g_dbus_message_get_body(m);
    if (!body) return std::nullopt;
    const char* path = g_dbus_message_get_path(m);
    if (isSignal(m, kProperties, "PropertiesChanged") && path && std::strcmp(path, kPath) == 0 &&
        g_variant_is_of_type(body, G_VARIANT_TYPE("(sa{sv}as)"))) {
        const char* interface = nullptr;
        GVariant* changed = nullptr;
        const char** invalidated = nullptr;
        g_variant_get(body, "(&s@a{sv}^a&s)", &interface, &changed, &invalidated);
        std::optional<Known> next;
        if (std::strcmp(interface, kStatus) == 0) {
            if (GVariant* v = g_variant_lookup_value(changed, kEnabled, G_VARIANT_TYPE_BOOLEAN)) {
                next = g_variant_get_boolean(v) ? Known::on : Known::off;
                g_variant_unref(v);
            } else {
                for (const char** name = invalidated; name && *name; ++name)
                    if (std::strcmp(*name, kEnabled) == 0) next = Known::unknown;
            }
        }
        g_variant_unref(changed);
        g_free(invalidated);
        return next;
    }
    const char* sender = g_dbus_message_get_sender(m);
    if (isSignal(m, kDBus, "NameOwnerChanged") && sender && std::strcmp(sender, kDBus) == 0 &&
        g_variant_is_of_type(body, G_VARIANT_TYPE("(sss)"))) {
        const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
        g_variant_get(body, "(&s&s&s)", &name, &oldOwner, &newOwner);
        if (std::strcmp(name, kBusName) != 0) return std::nullopt;
        // A new launcher's switch is read afresh.
        return *newOwner ? Known::unknown : Known::absent;
    }
    return std::nullopt;
}

// Runs on the connection's own thread, before the message is dispatched (it passes on untouched).
GDBusMessage* filter(GDBusConnection* connection, GDBusMessage* m, gboolean incoming, gpointer) {
    if (!incoming || g_dbus_message_get_message_type(m) != G_DBUS_MESSAGE_TYPE_SIGNAL) return m;
    const std::optional<Known> next = announced(m);
    if (!next) return m;
    Follower& f = follower();
    std::lock_guard guard(f.lock);
    if (f.connection == connection) f.become(*next);
    return m;
}

bool addMatch(GDBusConnection* bus, const char* rule) {
    Err err;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, kDBus, "/org/freedesktop/DBus", kDBus, "AddMatch", g_variant_new("(s)", rule),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 500, nullptr, &err.e);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

// A session connection of this program's own, kept while the bus keeps it open: the permission
// poll asks every 1.5 s, and a new connection each time costs the bus a handshake. Not GLib's
// shared one, which ends the whole program when the bus goes away. Without an address nothing is
// tried: GLib would otherwise start a bus of its own through the display.
GDBusConnection* session() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return nullptr;
    static std::mutex lock;
    static GDBusConnection* kept = nullptr;
    static std::string keptAddress;
    static guint keptFilter = 0;
    std::lock_guard guard(lock);
    if (kept && (g_dbus_connection_is_closed(kept) || keptAddress != address)) {
        {
            Follower& f = follower();
            std::lock_guard followGuard(f.lock);
            f.connection = nullptr;
            f.become(Known::unknown);
        }
        g_dbus_connection_remove_filter(kept, keptFilter);
        g_object_unref(kept);
        kept = nullptr;
    }
    if (!kept) {
        Err err;
        kept =
            g_dbus_connection_new_for_address_sync(address,
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &err.e);
        if (!kept) return nullptr;
        keptAddress = address;
        keptFilter = g_dbus_connection_add_filter(kept, &filter, nullptr, nullptr);
        // Followed only once the bus sends both kinds of news; otherwise every read asks.
        const bool matched =
            addMatch(kept, "type='signal',sender='org.a11y.Bus',path='/org/a11y/bus',"
                           "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
                           "arg0='org.a11y.Status'") &&
            addMatch(kept, "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                           "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.a11y.Bus'");
        Follower& f = follower();
        std::lock_guard followGuard(f.lock);
        f.connection = matched ? kept : nullptr;
        f.become(Known::unknown);
    }
    return G_DBUS_CONNECTION(g_object_ref(kept));
}

// One read of the launcher, kept as what is known unless an announcement crossed it.
std::optional<bool> read(GDBusConnection* bus, int timeoutMs) {
    Follower& f = follower();
    unsigned long long epoch = 0;
    {
        std::lock_guard guard(f.lock);
        epoch = f.epoch;
    }
    Err err;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, kBusName, kPath, kProperties, "Get", g_variant_new("(ss)", kStatus, kEnabled),
                                    G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &err.e);
    std::optional<bool> enabled;
    if (reply) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
            enabled = g_variant_get_boolean(value) != FALSE;
        if (value) g_variant_unref(value);
        g_variant_unref(reply);
    }
    // Nobody to start for the name: no switch until a launcher appears. A time-out says nothing.
    const bool absent = !reply && err.e &&
                        (g_error_matches(err.e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                         g_error_matches(err.e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
    std::lock_guard guard(f.lock);
    if (f.connection == bus && f.epoch == epoch && (enabled || absent))
        f.become(enabled ? (*enabled ? Known::on : Known::off) : Known::absent);
    return enabled;
}

} // namespace

std::optional<bool> isEnabled(int timeoutMs) {
    GDBusConnection* bus = session();
    if (!bus) return std::nullopt;
    const std::optional<bool> enabled = read(bus, timeoutMs);
    g_object_unref(bus);
    return enabled;
}

std::optional<bool> followedIsEnabled(int timeoutMs) {
    GDBusConnection* bus = session();
    if (!bus) return std::nullopt;
    {
        Follower& f = follower();
        std::lock_guard guard(f.lock);
        if (f.connection == bus && f.known != Known::unknown) {
            g_object_unref(bus);
            if (f.known == Known::absent) return std::nullopt;
            return f.known == Known::on;
        }
    }
    const std::optional<bool> enabled = read(bus, timeoutMs);
    g_object_unref(bus);
    return enabled;
}

bool setEnabled(bool enabled, int timeoutMs) {
    GDBusConnection* bus = session();
    if (!bus) return false;
    Err err;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kBusName, kPath, kProperties, "Set",
        g_variant_new("(ssv)", kStatus, kEnabled, g_variant_new_boolean(enabled ? TRUE : FALSE)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &err.e);
    // The launcher's announcement may come after its answer: the next read asks it.
    {
        Follower& f = follower();
        std::lock_guard guard(f.lock);
        if (f.connection == bus) f.become(Known::unknown);
    }
    g_object_unref(bus);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

std::shared_ptr<void> observe(std::function<void()> listener) {
    Follower& f = follower();
    int id = 0;
    {
        std::lock_guard guard(f.lock);
        id = f.nextListener++;
        f.listeners.emplace(id, std::move(listener));
    }
    return std::shared_ptr<void>(nullptr, [id](void*) {
        Follower& f = follower();
        std::lock_guard guard(f.lock);
        f.listeners.erase(id);
    });
}

} // namespace ostrel::AccessibilityBusStatus
