#include <gio/gio.h>

#include "platform/linux/AccessibilityBusStatus.h"

#include <cstdlib>
#include <mutex>
#include <string>

namespace ostrel::AccessibilityBusStatus {

namespace {

constexpr const char* kBusName = "org.a11y.Bus";
constexpr const char* kPath = "/org/a11y/bus";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kStatus = "org.a11y.Status";
constexpr const char* kEnabled = "IsEnabled";

struct Err {
    GError* e = nullptr;
    ~Err() {
        if (e) g_error_free(e);
    }
};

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
    }
    return G_DBUS_CONNECTION(g_object_ref(kept));
}

} // namespace

std::optional<bool> isEnabled(int timeoutMs) {
    GDBusConnection* bus = session();
    if (!bus) return std::nullopt;
    Err err;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, kBusName, kPath, kProperties, "Get", g_variant_new("(ss)", kStatus, kEnabled),
                                    G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &err.e);
    g_object_unref(bus);
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<bool> enabled;
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) enabled = g_variant_get_boolean(value) != FALSE;
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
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
    g_object_unref(bus);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

} // namespace ostrel::AccessibilityBusStatus
