// What the retries and re-asks from the history share: the stored item of the account signed in
// now, and the rule for file names read from a stored record.

#include "recording/RecordingStateManager.h"

#include "history/HistoryStore.h"

#include <algorithm>

namespace ostrel {

std::optional<RecordingStateManager::CurrentHistoryItem>
RecordingStateManager::currentHistoryItem(const QUuid& id) const {
    const std::optional<ResultAttribution> attribution = makeResultAttribution();
    std::shared_ptr<HistoryStore> store =
        attribution ? std::dynamic_pointer_cast<HistoryStore>(attribution->historyStore) : nullptr;
    if (!store) return std::nullopt;
    const QList<HistoryItem> items = store->items.get();
    const auto it = std::find_if(items.cbegin(), items.cend(), [&](const HistoryItem& item) { return item.id == id; });
    if (it == items.cend()) return std::nullopt;
    return CurrentHistoryItem{std::move(store), *it, attribution->contextGeneration};
}

std::shared_ptr<HistoryStore> RecordingStateManager::currentHistoryStore() const {
    const std::optional<ResultAttribution> attribution = makeResultAttribution();
    return attribution ? std::dynamic_pointer_cast<HistoryStore>(attribution->historyStore) : nullptr;
}

} // namespace ostrel

namespace ostrel {

void RecordingStateManager::retryQuickAnswer(const HistoryItem& historyItem) {
    shared().retryQuickAnswerItem(historyItem.id, std::nullopt);
}

} // namespace ostrel
