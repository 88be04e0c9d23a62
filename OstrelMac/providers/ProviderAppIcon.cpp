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
        // The look is read off the GUI thread; until it is in, no icon, and nothing kept.
        if (!workspace.applicationLook(*bundle)) return {};
        result = workspace.applicationIcon(*bundle);
    }
    std::lock_guard lock(mutex_);
    icons_.insert(provider, result);
    return result;
}

void ProviderAppIconCache::readAhead() {
    for (const QuickAnswerProviderID provider : {QuickAnswerProviderID::claudeCode, QuickAnswerProviderID::cursor})
        if (const auto bundle = providerAppBundleIdentifier(provider))
            Platform::shared().workspace().readApplicationLookAhead(*bundle);
}

} // namespace ostrel
