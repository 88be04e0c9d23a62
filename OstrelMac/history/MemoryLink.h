#pragma once
// The switches of the local memory that other subsystems ask about.

#include <QString>

namespace ostrel {

class UserDefaults;

class MemoryLink {
public:
    static inline const QString hasShownAwarenessNoticeKey =
        QStringLiteral("settings.memoryLink.hasShownAwarenessNotice");

    // True the first time only (then the key is set), false every later time.
    static bool claimAwarenessNotice(UserDefaults& defaults);
};

} // namespace ostrel
