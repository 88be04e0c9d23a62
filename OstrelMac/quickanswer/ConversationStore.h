#pragma once
// The in-memory Quick Answer conversations: at most one active session, the closed sessions that
// still have a turn running (draining), and per question a turn handle that tracks its phase,
// its stream task and what a close does with it. Main thread only; operations on stale objects
// (a finished or superseded handle, a session no longer active) do nothing.

#include "backend/QuickAnswerAttentionTurnRequest.h"
#include "history/QuickAnswerContextEnvelope.h"
#include "quickanswer/QuickAnswerMaterialChip.h"
#include "quickanswer/ZoteroLaneRecords.h"
#include "runtime/Error.h"
#include "runtime/Task.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class QAConversationSession;
class QuickAnswerConversationViewModel;

class QAConversationError : public Error {
public:
    enum class Kind { invalidSessionID, invalidTurnID, sessionClosed, turnInFlight };
    explicit QAConversationError(Kind kind);
    const Kind kind;
};

// What a finished or stored turn hands to its session.
struct QATurnRecord {
    QString turnID;
    QString question;
    QString answer;
    QList<QuickAnswerMaterialChip> chips;
    std::optional<QUuid> itemId;
    std::optional<QuickAnswerContextEnvelope> envelope;
};

// The prior questions and answers of a conversation, oldest first, capped by messages.
struct ConversationHistory {
    struct Entry {
        QString turnID;
        QString question;
        QString answer;
    };
    QList<Entry> entries;
    int lastMessages = 12;

    // Each entry as a "user" message and, when it has an answer, an "assistant" one; the last
    // `lastMessages` of them.
    QList<QAAttentionHistoryMessage> providerMessages() const;
    // Pairs each "user" message with the reply that follows it; a reply without a question is
    // dropped, a question without a reply keeps an empty answer.
    void replace(const QList<QAAttentionHistoryMessage>& messages);
    void upsert(const QString& turnID, const QString& question, const QString& answer);
    // Keeps the newest lastMessages / 2 entries.
    void trimToPolicy();
};

// The dictation material ids that stay active for the whole conversation, in insertion order.
struct SessionMaterialLedger {
    QList<QString> activeDLMaterialIds;
    QSet<QString> activeDLMaterialIdSet;

    void record(const QString& id);
    // The ledger's ids, then each new id of `ids` once, in order; the ledger is not changed.
    QList<QString> merged(const QList<QString>& ids) const;
};

struct TurnCaptureContext {
    QList<QString> dlCurrentTurnIds;
    std::optional<QDateTime> frozenAt;
};

class ConversationStore {
public:
    enum class CancelPolicy { cancel, detach };

    // Made on first use, with no session; kept for the life of the process.
    static ConversationStore& shared();

    std::shared_ptr<QAConversationSession> active;
    QHash<QString, std::shared_ptr<QAConversationSession>> draining;

    // The active session when its id is exactly `id`; none for a blank id.
    std::shared_ptr<QAConversationSession> activeSession(const QString& id) const;
    // The active session of that id, else the draining one.
    std::shared_ptr<QAConversationSession> session(const QString& id) const;
    // The active session, or a new one that becomes active.
    std::shared_ptr<QAConversationSession> openSession();
    // Closes the active session when it is `id`: its running turn is cancelled, or (detached)
    // left to finish while the session drains. `detach` unset follows the close-cancels switch.
    void closeSession(const QString& id, std::optional<bool> detach = std::nullopt, bool notifySessionEnd = false);

    // Tells the backend a session ended; by default the backend client's session end.
    std::function<void(const QString& sessionID)> endBackendSession;

private:
    friend class QAConversationSession;
    void finalizeClose(const std::shared_ptr<QAConversationSession>& session, bool notifySessionEnd);
};

class QATurnHandle : public std::enable_shared_from_this<QATurnHandle> {
public:
    enum class Kind { live, reanswer };
    // The first three are in flight, the last three terminal.
    enum class Phase { capturing, submitting, streaming, finished, cancelled, failed };

    QATurnHandle(QString turnID, Kind kind, const std::shared_ptr<QAConversationSession>& session);

    const QString turnID;
    const QString sessionID;
    const QString groupID;
    const Kind kind;
    std::weak_ptr<QAConversationSession> session;
    Phase phase = Phase::capturing;
    std::optional<TaskHandle<void>> streamTask;
    ConversationStore::CancelPolicy cancelPolicy = ConversationStore::CancelPolicy::cancel;
    const std::shared_ptr<TurnCaptureContext> capture = std::make_shared<TurnCaptureContext>();

    bool isInFlight() const { return phase <= Phase::streaming; }
    void freezeCapture(const QList<QString>& turnIDs, const QDateTime& at);
    // The session while this turn is its live turn and the session is the active one.
    std::shared_ptr<QAConversationSession> activeSession() const;
    // The same, a closing (draining) session counting too.
    std::shared_ptr<QAConversationSession> owningSession() const;
    void finish(const QATurnRecord& record);
    void fail();
    // Detached: the answer keeps streaming and ends the turn later. Otherwise the turn is
    // cancelled with its stream task.
    void cancel(bool detach);
};

class QAConversationSession : public std::enable_shared_from_this<QAConversationSession> {
public:
    enum class State { open, closing, closed };

    // A new conversation with its own view model, seeded from the preferred agent provider.
    QAConversationSession(QString id, QString groupId);
    // A conversation around an existing view model (restored or continued); the group id
    // becomes one of the model's aliases.
    QAConversationSession(QString id, QString groupId, std::shared_ptr<QuickAnswerConversationViewModel> viewModel);

    const QString id;
    QString groupId;
    State state = State::open;
    const std::shared_ptr<QuickAnswerConversationViewModel> viewModel;
    ConversationHistory history;
    const std::shared_ptr<SessionMaterialLedger> materials = std::make_shared<SessionMaterialLedger>();
    std::optional<ZoteroLaneIdentity> primaryDocumentIdentity;
    QHash<QString, std::shared_ptr<QATurnHandle>> turns;
    std::function<void()> onDrained;
    bool didNotifySessionEnd = false;

    // Throws QAConversationError: a blank turn id, a session not open, a turn in flight.
    std::shared_ptr<QATurnHandle> beginTurn(const QString& turnID, QATurnHandle::Kind kind);
    void settle();
    void recordFinishedTurn(const QATurnRecord& record);
    // The pinned paper, else the candidate, else the fallback (which is then pinned).
    std::optional<ZoteroLaneIdentity> resolvePrimaryDocumentIdentity(const std::optional<ZoteroLaneIdentity>& candidate,
                                                                     const std::optional<ZoteroLaneIdentity>& fallback);
    bool hasTurnInFlight() const;
    std::shared_ptr<QATurnHandle> firstTurnInFlight() const;
};

} // namespace ostrel
