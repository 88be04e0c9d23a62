#pragma once
// The delivery of one Quick Answer question: its record moves through its stages and each move
// is checkpointed into the question's history item. Main thread only.

#include "history/QuickAnswerDeliveryRecord.h"

#include <QDateTime>
#include <QList>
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
    // The whole answer so far: the first text moves the record to answering at once; later text
    // is written at most once a second. Nothing once the record has ended.
    void updatePartialAnswer(const QString& text, const QDateTime& at);
    // The earlier attempts the history item keeps; empty when the item is gone.
    QList<QuickAnswerDeliveryAttempt> storedAttempts() const;

    // Whether a failure leaves it open that the question reached its destination: a lost
    // connection or a time-out, and anything that is not a refusal of the route.
    static bool recordTransportError(const std::exception_ptr& error);
};

} // namespace ostrel
