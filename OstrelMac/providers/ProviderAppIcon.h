#pragma once
// The icon of an agent provider's own desktop application, when it is installed. Each provider's
// look is read through the workspace, off the GUI thread, and the answer (a null icon included)
// kept for the life of the process: an application installed later shows after a restart.

#include "providers/QuickAnswerProviderChoice.h"

#include <QHash>
#include <QIcon>
#include <mutex>
#include <optional>

namespace ostrel {

// The bundle identifier of the provider's desktop application; none for the built-in service
// and Codex.
std::optional<QString> providerAppBundleIdentifier(QuickAnswerProviderID provider);

class ProviderAppIconCache {
public:
    static ProviderAppIconCache& shared();

    // GUI thread. Null while the application's look is not read yet (the read is asked for).
    QIcon icon(QuickAnswerProviderID provider);
    // Asks for the providers' applications' looks, at the program's start.
    static void readAhead();

private:
    std::mutex mutex_;
    QHash<QuickAnswerProviderID, QIcon> icons_;
};

// The shared cache's icon for the provider; null when its application is not installed.
inline QIcon providerAppIcon(QuickAnswerProviderID provider) { return ProviderAppIconCache::shared().icon(provider); }

} // namespace ostrel
