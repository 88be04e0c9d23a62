// Material mutations of a spatial dictation turn: admitted one after another per session,
// run through the barrier, and settled before the transcript request reads the materials.

#include "recording/RecordingStateManager.h"

#include "dictation/DictalineMaterialPublisher.h"
#include "runtime/MainActor.h"

#include <QPointer>

namespace ostrel {

namespace {

QCoro::Task<void> finishedTask(std::optional<TaskHandle<void>> task) {
    if (!task) co_return;
    try {
        auto value = task->value();
        co_await std::move(value);
    } catch (...) {
    }
}

} // namespace

void RecordingStateManager::admitDictalineMaterialMutation(const QString& sessionID,
                                                           DictalineMaterialMutationBarrier::Operation operation) {
    assertMainThread();
    std::optional<TaskHandle<void>> previous;
    if (const auto it = spatialAnnotations.dictalineMaterialMutationAdmissionTails.constFind(sessionID);
        it != spatialAnnotations.dictalineMaterialMutationAdmissionTails.constEnd())
        previous = *it;
    QPointer<RecordingStateManager> self(this);
    spatialAnnotations.dictalineMaterialMutationAdmissionTails.insert(
        sessionID, spawn([self, previous, sessionID,
                          operation = std::move(operation)](CancellationToken token) -> QCoro::Task<void> {
            auto before = finishedTask(previous);
            co_await std::move(before);
            co_await mainActor();
            if (token.isCancelled() || !self) co_return;
            // The barrier runs it in ticket order; the admission does not wait for it.
            self->spatialAnnotations.dictalineMaterialMutationBarrier.enqueue(sessionID, operation);
        }));
}

void RecordingStateManager::beginDictalineMaterialMutations(const QString& sessionID) {
    assertMainThread();
    QPointer<RecordingStateManager> self(this);
    spatialAnnotations.dictalineMaterialMutationAdmissionTails.insert(
        sessionID, spawn([self, sessionID](CancellationToken token) -> QCoro::Task<void> {
            if (!self) co_return;
            self->spatialAnnotations.dictalineMaterialMutationBarrier.begin(sessionID);
            // Cancelled between the start and here: the session must not take mutations.
            if (token.isCancelled()) {
                self->spatialAnnotations.dictalineMaterialMutationBarrier.cancel(sessionID);
                co_return;
            }
            DictalineMaterialPublisher::shared().queue().activateSession(sessionID);
        }));
}

void RecordingStateManager::cancelDictalineMaterialMutations(const std::optional<QString>& sessionID) {
    assertMainThread();
    if (!sessionID) return;
    std::optional<TaskHandle<void>> tail;
    if (const auto it = spatialAnnotations.dictalineMaterialMutationAdmissionTails.find(*sessionID);
        it != spatialAnnotations.dictalineMaterialMutationAdmissionTails.end()) {
        tail = *it;
        spatialAnnotations.dictalineMaterialMutationAdmissionTails.erase(it);
        tail->cancel();
    }
    QPointer<RecordingStateManager> self(this);
    spawn([self, tail, id = *sessionID]() -> QCoro::Task<void> {
        auto before = finishedTask(tail);
        co_await std::move(before);
        co_await mainActor();
        if (self) self->spatialAnnotations.dictalineMaterialMutationBarrier.cancel(id);
    });
}

QCoro::Task<bool> RecordingStateManager::settleMaterialMutations(QString sessionID) {
    assertMainThread();
    std::optional<TaskHandle<void>> tail;
    if (const auto it = spatialAnnotations.dictalineMaterialMutationAdmissionTails.find(sessionID);
        it != spatialAnnotations.dictalineMaterialMutationAdmissionTails.end()) {
        tail = *it;
        spatialAnnotations.dictalineMaterialMutationAdmissionTails.erase(it);
    }
    QPointer<RecordingStateManager> self(this);
    auto admitted = finishedTask(tail);
    co_await std::move(admitted);
    co_await mainActor();
    if (!self) co_return false;
    auto settled = self->awaitSettledDictalineMaterials(sessionID);
    co_return co_await std::move(settled);
}

QCoro::Task<bool> RecordingStateManager::awaitSettledDictalineMaterials(QString sessionID) {
    assertMainThread();
    const auto cancelled = [this] {
        return transcriptDelivery.transcriptSubmissionHandoffTask &&
               transcriptDelivery.transcriptSubmissionHandoffTask->isCancelled();
    };
    if (cancelled()) co_return false;
    auto close = spatialAnnotations.dictalineMaterialMutationBarrier.close(sessionID);
    const std::optional<DictalineMaterialMutationTicket> boundary = co_await std::move(close);
    co_return boundary.has_value();
}

} // namespace ostrel
