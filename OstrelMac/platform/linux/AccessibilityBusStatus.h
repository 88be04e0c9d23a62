#pragma once
// The desktop's accessibility switch: the "IsEnabled" property that the accessibility bus's
// launcher (org.a11y.Bus) publishes on the session bus. Toolkits put their elements on the bus
// only while it is on, so it is what "trusted for accessibility" means here. Switching it on also
// turns on the desktop's own setting (the launcher keeps the two together).
//
// The switch can be followed: while a follower (AccessibilitySwitchWatcher) hands on the
// launcher's announcements of each change and of each new launcher, a read after the first asks
// nobody.

#include <optional>

namespace ostrel::AccessibilityBusStatus {

// The launcher's name, object and switch on the session bus.
inline constexpr char kBusName[] = "org.a11y.Bus";
inline constexpr char kPath[] = "/org/a11y/bus";
inline constexpr char kProperties[] = "org.freedesktop.DBus.Properties";
inline constexpr char kStatus[] = "org.a11y.Status";
inline constexpr char kEnabled[] = "IsEnabled";

// Asks the launcher. None when there is no session bus or nothing answers for the accessibility
// bus in time.
std::optional<bool> isEnabled(int timeoutMs = 500);
// The switch as last announced or read while it is followed; otherwise, and while nothing is known
// (the first read, after the launcher was replaced, after a set), it asks as isEnabled does.
std::optional<bool> followedIsEnabled(int timeoutMs = 500);
// False when the switch could not be set. The next followed read asks the launcher.
bool setEnabled(bool enabled, int timeoutMs = 500);

// A follower starts or stops following (counted), and what it heard: the switch's new value, or
// a launcher that came (its switch unknown) or went (none to read until one comes).
void startFollowing();
void stopFollowing();
void announceEnabled(bool enabled);
void announceLauncher(bool present);

} // namespace ostrel::AccessibilityBusStatus
