#pragma once
// Text selected in a Quick Answer conversation's window while nothing records: kept per
// conversation until that conversation's next recording takes it. GUI thread.

#include <QHash>
#include <QString>
#include <optional>

namespace ostrel {

class QuickAnswerPendingSelectionStore {
public:
    static QuickAnswerPendingSelectionStore& shared();

    // A newer selection of the same conversation replaces the older one.
    void store(const QString& text, const QString& conversationID);
    // The conversation's selection, once.
    std::optional<QString> take(const QString& conversationID);
    void clear() { texts_.clear(); }

private:
    QHash<QString, QString> texts_;
};

} // namespace ostrel
