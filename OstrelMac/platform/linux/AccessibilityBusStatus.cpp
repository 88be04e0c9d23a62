#include <gio/gio.h>

#include "platform/linux/AccessibilityBusStatus.h"

#include <cstdlib>
#include <mutex>
#include <string>

namespace ostrel::AccessibilityBusStatus {

namespace {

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
    GDBusConnection* connection = nullptr; // the kept connection `known` was read on
    int followers = 0;
    Known known = Known::unknown;
    unsigned long long epoch = 0; // moves on with every announcement, so a read that crossed one is not kept

    // Caller holds the lock.
    void become(Known next) {
        ++epoch;
        known = next;
    }
};

Follower& follower() {
    static auto* f = new Follower; // a read may come while the program exits
    return *f;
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
    std::lock_guard guard(lock);
    if (kept && (g_dbus_connection_is_closed(kept) || keptAddress != address)) {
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
        // What was known is of the connection before.
        Follower& f = follower();
        std::lock_guard followGuard(f.lock);
        f.connection = kept;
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
        if (f.followers > 0 && f.connection == bus && f.known != Known::unknown) {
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

void startFollowing() {
    Follower& f = follower();
    std::lock_guard guard(f.lock);
    ++f.followers;
}

void stopFollowing() {
    Follower& f = follower();
    std::lock_guard guard(f.lock);
    if (--f.followers == 0) f.become(Known::unknown);
}

void announceEnabled(bool enabled) {
    Follower& f = follower();
    std::lock_guard guard(f.lock);
    f.become(enabled ? Known::on : Known::off);
}

void announceLauncher(bool present) {
    Follower& f = follower();
    std::lock_guard guard(f.lock);
    // A new launcher's switch is read afresh.
    f.become(present ? Known::unknown : Known::absent);
}

} // namespace ostrel::AccessibilityBusStatus
