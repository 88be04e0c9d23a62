#include <gio/gio.h>

#include "platform/linux/AccessibilityBusStatus.h"

#include <cstdlib>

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

// The process's shared session connection. Without an address nothing is tried: GLib would
// otherwise start a bus of its own through the display.
GDBusConnection* session() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return nullptr;
    Err err;
    return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err.e);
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
