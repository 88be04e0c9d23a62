#pragma once
// The desktop's accessibility switch: the "IsEnabled" property that the accessibility bus's
// launcher (org.a11y.Bus) publishes on the session bus. Toolkits put their elements on the bus
// only while it is on, so it is what "trusted for accessibility" means here. Switching it on also
// turns on the desktop's own setting (the launcher keeps the two together).
//
// The switch is followed: the launcher announces each change (PropertiesChanged) and the session
// bus each new launcher or none (NameOwnerChanged), so a read after the first asks nobody.

#include <functional>
#include <memory>
#include <optional>

namespace ostrel::AccessibilityBusStatus {

// Asks the launcher. None when there is no session bus or nothing answers for the accessibility
// bus in time.
std::optional<bool> isEnabled(int timeoutMs = 500);
// The switch as last announced or read; asks the launcher (as isEnabled does) only while nothing
// is known: the first read, after the launcher was replaced, after a set, and where the session
// bus does not deliver the announcements.
std::optional<bool> followedIsEnabled(int timeoutMs = 500);
// False when the switch could not be set. The next followed read asks the launcher.
bool setEnabled(bool enabled, int timeoutMs = 500);

// Calls `listener` on the session bus's own thread whenever what is known of the switch changes
// (an announced value, or unknown again), until the returned token is dropped. The listener runs
// under the follower's lock: it must only hand the news on.
std::shared_ptr<void> observe(std::function<void()> listener);

} // namespace ostrel::AccessibilityBusStatus
