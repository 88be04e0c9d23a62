#pragma once
// The delivery of one Quick Answer question: the turn's live delivery record and the answer
// streamed so far, written into the question's history item at checkpoints while the item still
// holds this attempt's unfinished record. Events are written at once; streamed text at most once
// a second (on the injected clock). Main thread only.

#include "backend/QAContext.h"
#include "history/QuickAnswerDeliveryRecord.h"

#include <QByteArray>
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
class QuickAnswerConversationViewModel;

class QuickAnswerDeliverySession {
public:
    // For an item that already holds `record` (or that the caller stores it in first): a
    // checkpoint never writes a record of a new attempt by itself. Writes nothing.
    QuickAnswerDeliverySession(QUuid itemID, std::shared_ptr<HistoryStore> historyStore,
                               QuickAnswerDeliveryRecord record);

    // A new turn: its history item is created holding the turn's first record in `transcribing`,
    // and saved once. The recording and the context's first region image and window screenshot
    // go to the item's folder on the history's write queue: the GUI thread never waits for them.
    // A file that cannot be written only leaves the item's path to it empty.
    static std::shared_ptr<QuickAnswerDeliverySession>
    begin(std::shared_ptr<HistoryStore> historyStore, const QString& conversationID, const QString& turnID,
          const QuickAnswerConversationViewModel* viewModel, const std::optional<QuickAnswerModelSelection>& selection,
          const std::optional<QAContext>& context, const QByteArray& audio, std::optional<double> duration);

    const QUuid itemID;
    const std::shared_ptr<HistoryStore> historyStore;
    QuickAnswerDeliveryRecord record; // callers may apply events directly, then checkpoint
    QString partialAnswer;
    QDateTime lastCheckpoint; // invalid: never
    std::function<void(const QuickAnswerDeliveryRecord&)> onChange;

    // Applies the event now; a change is checkpointed.
    void recordEvent(const QuickAnswerDeliveryRecord::Event& event);
    void checkpoint();
    // The whole answer so far, after every appended chunk: the first text sends `answering` and
    // writes at once; later text writes when a second has passed since the last checkpoint.
    void updatePartialAnswer(const QString& text, const QDateTime& at);
    // Whether the item still holds this attempt's record unfinished: the stored record decides.
    bool ownsActiveStoredRecord() const;
    // The item's earlier attempts.
    QList<QuickAnswerDeliveryAttempt> storedAttempts() const;

    // A recording abandoned while its turn is still transcribing: that turn's record of this run
    // is cancelled. Records of other runs, of other turns or past transcribing are left.
    static void cancelTranscribingRecord(HistoryStore& store, const QString& turnID);

    // Whether an error leaves it open that the question reached the answerer.
    static bool isDeliveryUncertain(const std::exception_ptr& error);
    // The failure record of a failed turn (`message` as display text, else the description), with
    // the local agent's request that timed out as its operation.
    static QuickAnswerFailureRecord failureRecord(const std::exception_ptr& error,
                                                  const std::optional<QString>& message);
    // The method of a local agent's request that got no answer in time; none for other errors.
    static std::optional<QString> timedOutOperation(const std::exception_ptr& error);
};

} // namespace ostrel
