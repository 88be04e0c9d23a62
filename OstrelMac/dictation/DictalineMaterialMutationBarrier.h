#pragma once
// Keeps a dictation session's material list still once its request is built. Every mutation of
// the list gets a numbered ticket; a session's mutations run one after another in ticket order;
// one whose session began anew or was cancelled meanwhile is skipped; closing waits for every
// admitted mutation and names the last one. GUI thread.
//
//   barrier.begin(sessionID);
//   barrier.enqueue(sessionID, [](Ticket t, AdmissionCheck stillAdmitted) -> QCoro::Task<void> { ... });
//   const std::optional<Ticket> boundary = co_await barrier.close(sessionID);

#include "runtime/Task.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

struct DictalineMaterialMutationTicket {
    QString sessionID;
    quint64 generation = 0;
    quint64 sequence = 0; // from 1 within a generation; a closing boundary with none issued has 0

    friend bool operator==(const DictalineMaterialMutationTicket&, const DictalineMaterialMutationTicket&) = default;
};
size_t qHash(const DictalineMaterialMutationTicket& ticket, size_t seed = 0);

// The bookkeeping alone, without tasks.
class DictalineMaterialMutationBarrierState {
public:
    enum class Phase { active, closing, settled, cancelled };
    struct Session {
        quint64 generation = 0;
        Phase phase = Phase::active;
        quint64 nextSequence = 0;    // the last sequence issued in this generation
        quint64 admittedThrough = 0; // the highest sequence admitted to run
        QSet<quint64> outstanding;   // issued and not yet retired
    };

    std::optional<Session> session(const QString& sessionID) const;

    // A new generation, active: 1 for a session seen first, else one more.
    quint64 begin(const QString& sessionID);
    // A new generation, cancelled, with nothing issued.
    void cancel(const QString& sessionID);
    // Only while active and below the last sequence number.
    std::optional<DictalineMaterialMutationTicket> issue(const QString& sessionID);
    // Closed with the last admitted sequence as its boundary; none for an unknown or cancelled
    // session. Closing again gives the same boundary.
    std::optional<DictalineMaterialMutationTicket> close(const QString& sessionID);
    // Retires a ticket of the current generation; a stale or repeated one changes nothing.
    void complete(const DictalineMaterialMutationTicket& ticket);
    bool isSettled(const QString& sessionID, quint64 generation, quint64 boundary) const;
    bool isAdmissible(const DictalineMaterialMutationTicket& ticket) const;

private:
    QHash<QString, Session> sessions_; // replaced, never removed
};

class DictalineMaterialMutationBarrier {
public:
    using Ticket = DictalineMaterialMutationTicket;
    // Whether the ticket may still commit its result; false once the barrier is gone.
    using AdmissionCheck = std::function<QCoro::Task<bool>()>;
    using Operation = std::function<QCoro::Task<void>(Ticket, AdmissionCheck)>;

    DictalineMaterialMutationBarrier() = default;
    DictalineMaterialMutationBarrier(const DictalineMaterialMutationBarrier&) = delete;
    DictalineMaterialMutationBarrier& operator=(const DictalineMaterialMutationBarrier&) = delete;

    const DictalineMaterialMutationBarrierState& state() const { return state_; }

    // A new generation; work chained for the earlier one is abandoned.
    void begin(const QString& sessionID);
    // The ticket, or none (the operation never runs) for a session not begun or not active. The
    // operation runs after every earlier one of the session has finished, unless its generation
    // is gone by then; what it throws is dropped.
    std::optional<Ticket> enqueue(const QString& sessionID, Operation operation);
    // The closing boundary once every chained mutation has finished; none for a session not
    // begun or cancelled, or when it began anew or was cancelled during the wait. The session's
    // admission tail (the caller's chain of requests still on their way to enqueue()) is
    // waited for first, so a mutation asked for just before the close gets its ticket.
    QCoro::Task<std::optional<Ticket>> close(QString sessionID,
                                             std::optional<TaskHandle<void>> admissionTail = std::nullopt);
    void cancel(const QString& sessionID);

private:
    struct Tail {
        Ticket ticket;
        TaskHandle<void> task;
    };

    static QCoro::Task<bool> admissible(std::weak_ptr<DictalineMaterialMutationBarrier*> weak, Ticket ticket);
    void dropTail(const QString& sessionID);
    void finish(const Ticket& ticket);

    DictalineMaterialMutationBarrierState state_;
    QHash<QString, Tail> tailsBySessionID_;
    // Chained tasks hold this weakly and leave the barrier alone once it is gone.
    std::shared_ptr<DictalineMaterialMutationBarrier*> self_ =
        std::make_shared<DictalineMaterialMutationBarrier*>(this);
};

} // namespace ostrel
