#pragma once
// The desktop's accessibility switch: the "IsEnabled" property that the accessibility bus's
// launcher (org.a11y.Bus) publishes on the session bus. Toolkits put their elements on the bus
// only while it is on, so it is what "trusted for accessibility" means here. Switching it on also
// turns on the desktop's own setting (the launcher keeps the two together).

#include <optional>

namespace ostrel::AccessibilityBusStatus {

// None when there is no session bus or nothing answers for the accessibility bus in time.
std::optional<bool> isEnabled(int timeoutMs = 500);
// False when the switch could not be set.
bool setEnabled(bool enabled, int timeoutMs = 500);

} // namespace ostrel::AccessibilityBusStatus
