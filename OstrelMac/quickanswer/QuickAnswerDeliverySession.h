#pragma once
// The delivery of one Quick Answer question: its record moves through its stages and each move
// is checkpointed into the question's history item. Main thread only.

#include "history/QuickAnswerDeliveryRecord.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class HistoryStore;

class QuickAnswerDeliverySession {
public:
    QuickAnswerDeliverySession(QUuid itemID, std::shared_ptr<HistoryStore> historyStore,
                               QuickAnswerDeliveryRecord record);

    const QUuid itemID;
    const std::shared_ptr<HistoryStore> historyStore;
    QuickAnswerDeliveryRecord record;
    QString partialAnswer;
    std::optional<QDateTime> lastCheckpoint;
    std::function<void(const QuickAnswerDeliveryRecord&)> onChange;

    // Applies the event now; a change is checkpointed.
    void recordEvent(QuickAnswerDeliveryRecord::Event event);
    // Writes the record and the partial answer into the item while the item holds a record of
    // this attempt that has not ended.
    void checkpoint();

    // Whether a failure leaves it open that the question reached its destination: a lost
    // connection or a time-out, and anything that is not a refusal of the route.
    static bool recordTransportError(const std::exception_ptr& error);
};

} // namespace ostrel
