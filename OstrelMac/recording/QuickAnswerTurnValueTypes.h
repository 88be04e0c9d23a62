#pragma once
// The values a Quick Answer turn passes between its steps: the dictation materials it offers the
// question, the destination round at release, and what its attention turn carries to the stream.

#include "backend/DictalineContext.h"
#include "backend/QAContext.h"
#include "backend/QuickAnswerAttentionTurnRequest.h"
#include "quickanswer/QuickAnswerTurnMaterials.h"
#include "recording/ResultAttribution.h"
#include "runtime/Task.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>

namespace ostrel {

class HistoryStore;
class QuickAnswerConversationViewModel;
class QuickAnswerDeliverySession;
class QATurnHandle;

// The dictation materials collected for a question: the turn's own ids, the active ids, the
// context and the entries made of them.
struct QuickAnswerCollectedTurnMaterials {
    QList<QString> currentTurnIDs;
    QList<QString> activeIDs;
    std::optional<DictalineContext> context;
    QList<QuickAnswerSelectedTextEntry> selectedTexts;
    QList<QuickAnswerTurnScreenshotEntry> screenshots;
};

// The destination round at release.
struct QuickAnswerDestinationSnapshot {
    std::optional<QString> turnToken;
    quint64 keyGeneration = 0;
};

// The question box the stream fills while the runner keeps it.
struct QATurnQuestionBox {
    QString rawValue;
    QString displayValue;
};

// The turn as prepared for its stream: where it is recorded and the conversation showing it.
struct PreparedQuickAnswerTurn {
    std::shared_ptr<HistoryStore> historyStore;
    QUuid itemID;
    std::optional<ResultAttribution> attribution;
    QPointer<QuickAnswerConversationViewModel> conversation;
    // The turn in the store's conversation (none with the engine off or a refused turn).
    std::shared_ptr<QATurnHandle> handle;
};

struct QuickAnswerAttentionTurnInputs {
    QuickAnswerAttentionTurnRequest request;
    QAContext qaContext;
    QByteArray audioWAV;
    double durationSec = 0;
    bool startTimeMissing = false;
    std::optional<ResultAttribution> resultAttribution;
    std::optional<QUuid> historyItemID;
    CancellationToken token; // the turn's task
};

// A transcribed question on its way to its answer: the turn task's hand-over to the submission,
// and what a retry from the error hint submits again.
struct QuickAnswerSubmission {
    QString question;
    QuickAnswerAttentionBundle bundle;
    std::optional<QAContext> context;
    std::optional<QString> questionLanguage;
    std::optional<QByteArray> audioWAV;
    std::optional<double> duration;
    std::optional<ResultAttribution> attribution;
    std::optional<QUuid> presetItemID;
    // The record an agent conversation's turn wrote before its transcription, kept as it is.
    std::shared_ptr<QuickAnswerDeliverySession> previousDeliverySession;
    CancellationToken token; // the turn's task
};

} // namespace ostrel
