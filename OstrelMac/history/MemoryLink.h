#pragma once
// The switches of the local memory that other subsystems ask about: the memory link itself and
// the two notice settings its callers consult after a mirror. OSTREL_MEMORY_LINK_ENABLED=1
// forces the link on; otherwise "settings.memoryLink.enabled" decides, on when absent.

#include <QString>

namespace ostrel {

class Environment;
class UserDefaults;

class MemoryLink {
public:
    static inline const QString environmentVariable = QStringLiteral("OSTREL_MEMORY_LINK_ENABLED");
    static inline const QString enabledKey = QStringLiteral("settings.memoryLink.enabled");
    static inline const QString hasShownAwarenessNoticeKey =
        QStringLiteral("settings.memoryLink.hasShownAwarenessNotice");
    static inline const QString updatedNoticeKey = QStringLiteral("settings.memoryLink.updatedNoticeEnabled");

    static bool isEnabled();
    static bool isEnabled(const Environment& environment, const UserDefaults& defaults);
    // True the first time only (then the key is set), false every later time.
    static bool claimAwarenessNotice();
    static bool claimAwarenessNotice(UserDefaults& defaults);
    // Whether the memory-updated notice may be shown; on when absent.
    static bool updatedNoticeEnabled();
    static bool updatedNoticeEnabled(const UserDefaults& defaults);
};

} // namespace ostrel
