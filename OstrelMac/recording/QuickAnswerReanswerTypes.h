#pragma once
// What a stored Quick Answer carries when it is answered again: into a fresh stream window (the
// re-answer) or in its conversation window (the re-ask).

#include "backend/QuickAnswerStreamRecords.h"
#include "history/HistoryItem.h"
#include "history/QuickAnswerContextEnvelope.h"

#include <QString>
#include <QUuid>
#include <memory>
#include <optional>

namespace ostrel {

class HistoryStore;
class QAStreamViewModel;
class QuickAnswerConversationViewModel;
struct QuickAnswerDeliveryRecord;

struct QuickAnswerReanswer {
    QUuid itemID;
    QString question;
    QuickAnswerReanswerRequest request;
    std::optional<QString> roiBase64;
    std::shared_ptr<HistoryStore> store;
    quint64 contextGeneration = 0;
    HistoryItem item; // as it was when the re-answer started
};

struct QuickAnswerRerun {
    std::shared_ptr<QAStreamViewModel> streamModel;
    std::shared_ptr<QuickAnswerConversationViewModel> conversation;
    std::optional<QString> provider; // the local agent that gave the stored answer
    QString question;
    bool questionEdited = false;
    QuickAnswerContextEnvelope fallbackEnvelope;
    std::shared_ptr<HistoryStore> store;
    QUuid itemID;
    QString turnID;
    QuickAnswerReanswerRequest request;
    // The run's delivery record, shared with the stream's first-chunk callback.
    std::shared_ptr<QuickAnswerDeliveryRecord> record;
    QString answerText; // shown when the run fails before anything streamed
};

} // namespace ostrel
