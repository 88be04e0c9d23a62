#include "dictation/DictalineMaterialMutationBarrier.h"

#include "runtime/MainActor.h"

#include <QHashFunctions>
#include <limits>

namespace ostrel {

size_t qHash(const DictalineMaterialMutationTicket& ticket, size_t seed) {
    return qHashMulti(seed, ticket.sessionID, ticket.generation, ticket.sequence);
}

// ---- State ----

std::optional<DictalineMaterialMutationBarrierState::Session>
DictalineMaterialMutationBarrierState::session(const QString& sessionID) const {
    const auto it = sessions_.constFind(sessionID);
    if (it == sessions_.constEnd()) return std::nullopt;
    return *it;
}

quint64 DictalineMaterialMutationBarrierState::begin(const QString& sessionID) {
    const quint64 generation = sessions_.value(sessionID).generation + 1;
    sessions_.insert(sessionID, Session{generation, Phase::active, 0, 0, {}});
    return generation;
}

void DictalineMaterialMutationBarrierState::cancel(const QString& sessionID) {
    const quint64 generation = sessions_.value(sessionID).generation + 1;
    sessions_.insert(sessionID, Session{generation, Phase::cancelled, 0, 0, {}});
}

std::optional<DictalineMaterialMutationTicket> DictalineMaterialMutationBarrierState::issue(const QString& sessionID) {
    const auto it = sessions_.find(sessionID);
    if (it == sessions_.end() || it->phase != Phase::active || it->nextSequence == std::numeric_limits<quint64>::max())
        return std::nullopt;
    const quint64 sequence = it->nextSequence + 1;
    it->outstanding.insert(sequence);
    it->nextSequence = sequence;
    it->admittedThrough = sequence;
    return DictalineMaterialMutationTicket{sessionID, it->generation, sequence};
}

std::optional<DictalineMaterialMutationTicket> DictalineMaterialMutationBarrierState::close(const QString& sessionID) {
    const auto it = sessions_.find(sessionID);
    if (it == sessions_.end() || it->phase == Phase::cancelled) return std::nullopt;
    if (it->phase == Phase::active) it->phase = it->outstanding.isEmpty() ? Phase::settled : Phase::closing;
    return DictalineMaterialMutationTicket{sessionID, it->generation, it->admittedThrough};
}

void DictalineMaterialMutationBarrierState::complete(const DictalineMaterialMutationTicket& ticket) {
    const auto it = sessions_.find(ticket.sessionID);
    if (it == sessions_.end() || it->generation != ticket.generation || ticket.sequence > it->admittedThrough) return;
    it->outstanding.remove(ticket.sequence);
    if (it->phase == Phase::closing && it->outstanding.isEmpty()) it->phase = Phase::settled;
}

bool DictalineMaterialMutationBarrierState::isSettled(const QString& sessionID, quint64 generation,
                                                      quint64 boundary) const {
    const auto it = sessions_.constFind(sessionID);
    return it != sessions_.constEnd() && it->generation == generation && it->admittedThrough == boundary &&
           (it->phase == Phase::closing || it->phase == Phase::settled) && it->outstanding.isEmpty();
}

bool DictalineMaterialMutationBarrierState::isAdmissible(const DictalineMaterialMutationTicket& ticket) const {
    const auto it = sessions_.constFind(ticket.sessionID);
    return it != sessions_.constEnd() && it->generation == ticket.generation &&
           ticket.sequence <= it->admittedThrough && it->outstanding.contains(ticket.sequence) &&
           (it->phase == Phase::active || it->phase == Phase::closing);
}

// ---- Barrier ----

namespace {

// Waits for a task whatever its outcome.
QCoro::Task<void> finished(TaskHandle<void> task) {
    try {
        auto value = task.value();
        co_await std::move(value);
    } catch (...) {
    }
}

} // namespace

// A free coroutine taking copies: the check may outlive the function object it was called on.
QCoro::Task<bool> DictalineMaterialMutationBarrier::admissible(std::weak_ptr<DictalineMaterialMutationBarrier*> weak,
                                                               Ticket ticket) {
    co_await mainActor();
    const auto self = weak.lock();
    co_return self && (*self)->state_.isAdmissible(ticket);
}

void DictalineMaterialMutationBarrier::dropTail(const QString& sessionID) {
    const auto it = tailsBySessionID_.find(sessionID);
    if (it == tailsBySessionID_.end()) return;
    it->task.cancel();
    tailsBySessionID_.erase(it);
}

void DictalineMaterialMutationBarrier::begin(const QString& sessionID) {
    assertMainThread();
    dropTail(sessionID);
    state_.begin(sessionID);
}

void DictalineMaterialMutationBarrier::cancel(const QString& sessionID) {
    assertMainThread();
    state_.cancel(sessionID);
    dropTail(sessionID);
}

std::optional<DictalineMaterialMutationTicket> DictalineMaterialMutationBarrier::enqueue(const QString& sessionID,
                                                                                         Operation operation) {
    assertMainThread();
    const std::optional<Ticket> ticket = state_.issue(sessionID);
    if (!ticket) return std::nullopt;
    std::optional<TaskHandle<void>> predecessor;
    if (const auto it = tailsBySessionID_.constFind(sessionID); it != tailsBySessionID_.constEnd())
        predecessor = it->task;
    const std::weak_ptr<DictalineMaterialMutationBarrier*> weak = self_;
    TaskHandle<void> task = spawn([weak, predecessor, ticket = *ticket,
                                   operation = std::move(operation)](CancellationToken token) -> QCoro::Task<void> {
        if (predecessor) {
            auto before = finished(*predecessor);
            co_await std::move(before);
        }
        const auto barrier = [weak]() -> DictalineMaterialMutationBarrier* {
            const auto self = weak.lock();
            return self ? *self : nullptr;
        };
        if (!token.isCancelled() && barrier() && barrier()->state_.isAdmissible(ticket)) {
            AdmissionCheck stillAdmitted = [weak, ticket] { return admissible(weak, ticket); };
            try {
                auto run = operation(ticket, stillAdmitted);
                co_await std::move(run);
            } catch (...) {
                // A mutation's failure is its own; the chain goes on.
            }
            co_await mainActor();
        }
        if (DictalineMaterialMutationBarrier* b = barrier()) b->finish(ticket);
    });
    tailsBySessionID_.insert(sessionID, Tail{*ticket, task});
    return ticket;
}

void DictalineMaterialMutationBarrier::finish(const Ticket& ticket) {
    state_.complete(ticket);
    // Nothing is chained behind the last mutation any more.
    const auto it = tailsBySessionID_.find(ticket.sessionID);
    if (it != tailsBySessionID_.end() && it->ticket == ticket) tailsBySessionID_.erase(it);
}

QCoro::Task<std::optional<DictalineMaterialMutationTicket>>
DictalineMaterialMutationBarrier::close(QString sessionID, std::optional<TaskHandle<void>> admissionTail) {
    assertMainThread();
    if (admissionTail) {
        const std::weak_ptr<DictalineMaterialMutationBarrier*> weak = self_;
        auto admitted = finished(*admissionTail);
        co_await std::move(admitted);
        co_await mainActor();
        if (!weak.lock()) co_return std::nullopt;
    }
    const std::optional<Ticket> boundary = state_.close(sessionID);
    if (!boundary) co_return std::nullopt;
    if (const auto it = tailsBySessionID_.constFind(sessionID); it != tailsBySessionID_.constEnd()) {
        const std::weak_ptr<DictalineMaterialMutationBarrier*> weak = self_;
        auto chain = finished(it->task);
        co_await std::move(chain);
        co_await mainActor();
        if (!weak.lock()) co_return std::nullopt;
    }
    if (!state_.isSettled(sessionID, boundary->generation, boundary->sequence)) co_return std::nullopt;
    co_return boundary;
}

} // namespace ostrel
