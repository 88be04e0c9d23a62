#include "quickanswer/QuickAnswerPendingSelectionStore.h"

namespace ostrel {

QuickAnswerPendingSelectionStore& QuickAnswerPendingSelectionStore::shared() {
    static QuickAnswerPendingSelectionStore store;
    return store;
}

void QuickAnswerPendingSelectionStore::store(const QString& text, const QString& conversationID) {
    if (text.isEmpty() || conversationID.isEmpty()) return;
    texts_.insert(conversationID, text);
}

std::optional<QString> QuickAnswerPendingSelectionStore::take(const QString& conversationID) {
    const auto it = texts_.find(conversationID);
    if (it == texts_.end()) return std::nullopt;
    const QString text = *it;
    texts_.erase(it);
    return text;
}

} // namespace ostrel
