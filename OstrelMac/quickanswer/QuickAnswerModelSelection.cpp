#include "quickanswer/QuickAnswerModelSelection.h"

#include <QHash>

namespace ostrel {

namespace {
struct BridgeTable {
    std::mutex mutex;
    QHash<int, std::shared_ptr<QuickAnswerProviderBridging>> bridges;
};
BridgeTable& table() {
    static BridgeTable instance;
    return instance;
}
} // namespace

std::shared_ptr<QuickAnswerProviderBridging> QuickAnswerProviderBridges::sharedBridge(QuickAnswerProviderID provider) {
    if (provider == QuickAnswerProviderID::ostrelBackend) return nullptr;
    std::lock_guard lock(table().mutex);
    return table().bridges.value(int(provider));
}

void QuickAnswerProviderBridges::install(QuickAnswerProviderID provider,
                                         std::shared_ptr<QuickAnswerProviderBridging> bridge) {
    std::lock_guard lock(table().mutex);
    if (bridge)
        table().bridges.insert(int(provider), std::move(bridge));
    else
        table().bridges.remove(int(provider));
}

} // namespace ostrel
