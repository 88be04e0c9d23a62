#include "history/MemoryLink.h"

#include "runtime/UserDefaults.h"

namespace ostrel {

bool MemoryLink::claimAwarenessNotice(UserDefaults& defaults) {
    if (defaults.boolForKey(hasShownAwarenessNoticeKey)) return false;
    defaults.setBool(hasShownAwarenessNoticeKey, true);
    return true;
}

} // namespace ostrel
