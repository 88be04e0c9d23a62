#include "providers/ProviderAppIcon.h"

#include "platform/Platform.h"
#include "platform/Workspace.h"

namespace ostrel {

std::optional<QString> providerAppBundleIdentifier(QuickAnswerProviderID provider) {
    switch (provider) {
    case QuickAnswerProviderID::claudeCode:
        return QStringLiteral("com.anthropic.claudefordesktop");
    case QuickAnswerProviderID::cursor:
        return QStringLiteral("com.todesktop.230313mzl4w4u92");
    case QuickAnswerProviderID::ostrelBackend:
    case QuickAnswerProviderID::codex:
        break;
    }
    return std::nullopt;
}

ProviderAppIconCache& ProviderAppIconCache::shared() {
    static ProviderAppIconCache cache;
    return cache;
}

QIcon ProviderAppIconCache::icon(QuickAnswerProviderID provider) {
    {
        std::lock_guard lock(mutex_);
        if (const auto found = icons_.constFind(provider); found != icons_.constEnd()) return *found;
    }
    QIcon result;
    if (const auto bundle = providerAppBundleIdentifier(provider)) {
        Workspace& workspace = Platform::shared().workspace();
        if (workspace.installedApplication(*bundle)) result = workspace.icon(*bundle);
    }
    std::lock_guard lock(mutex_);
    icons_.insert(provider, result);
    return result;
}

} // namespace ostrel
