#include "promptbuilder/DeliveryCoordinator.h"

#include "runtime/ServiceRegistry.h"

namespace ostrel {

DeliveryCoordinator& DeliveryCoordinator::shared() {
    return ServiceRegistry::instance().resolve<DeliveryCoordinator>();
}

DeliveryAdapter& DeliveryCoordinator::adapter(const PromptTarget& target) {
    switch (target.adapterType) {
    case AdapterType::browser:
        return browserAdapter;
    case AdapterType::clipboard:
        return clipboardAdapter;
    case AdapterType::claudeCode:
        return claudeCodeAdapter;
    case AdapterType::codexTerminal:
        return codexTerminalAdapter;
    case AdapterType::cli:
    case AdapterType::mcpRest:
        break;
    }
    return cliAdapter;
}

} // namespace ostrel
