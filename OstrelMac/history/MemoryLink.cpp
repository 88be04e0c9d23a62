#include "history/MemoryLink.h"

#include "runtime/Environment.h"
#include "runtime/UserDefaults.h"

namespace ostrel {

bool MemoryLink::isEnabled() { return isEnabled(Environment::shared(), UserDefaults::standard()); }

bool MemoryLink::isEnabled(const Environment& environment, const UserDefaults& defaults) {
    if (environment.value(environmentVariable) == QStringLiteral("1")) return true;
    if (defaults.object(enabledKey)) return defaults.boolForKey(enabledKey);
    return true;
}

bool MemoryLink::claimAwarenessNotice() { return claimAwarenessNotice(UserDefaults::standard()); }

bool MemoryLink::claimAwarenessNotice(UserDefaults& defaults) {
    if (defaults.boolForKey(hasShownAwarenessNoticeKey)) return false;
    defaults.setBool(hasShownAwarenessNoticeKey, true);
    return true;
}

bool MemoryLink::updatedNoticeEnabled() { return updatedNoticeEnabled(UserDefaults::standard()); }

bool MemoryLink::updatedNoticeEnabled(const UserDefaults& defaults) {
    return defaults.object(updatedNoticeKey) ? defaults.boolForKey(updatedNoticeKey) : true;
}

} // namespace ostrel
