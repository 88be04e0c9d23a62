#include "account/StateFileWriter.h"

#include "runtime/AtomicFileWriter.h"
#include "runtime/MainActor.h"
#include "runtime/SerialQueue.h"
#include "runtime/ServiceRegistry.h"

#include <QList>

#include <cerrno>
#include <latch>
#include <memory>

namespace ostrel {

FileWriteError::FileWriteError(Case c, QString path, QString reason, QString step, int errnoValue)
    : Error(QStringLiteral("Could not write %1: %2").arg(path, reason)), case_(c), path_(std::move(path)),
      reason_(std::move(reason)), step_(std::move(step)), errno_(errnoValue) {}

StateFileWriter& StateFileWriter::shared() { return *sharedOwned(); }

std::shared_ptr<StateFileWriter> StateFileWriter::sharedOwned() {
    return ServiceRegistry::instance().resolveShared<StateFileWriter>(
        [] { return std::make_shared<DiskStateFileWriter>(); });
}

namespace {

FileWriteError::Case caseFor(const AtomicFileWriteError& error) {
    if (error.isOutOfSpace()) return FileWriteError::Case::outOfSpace;
    const int e = error.errnoValue();
    if (e == EROFS) return FileWriteError::Case::volumeReadOnly;
    if (e == EACCES || e == EPERM) return FileWriteError::Case::noPermission;
    return FileWriteError::Case::unknown;
}

} // namespace

void DiskStateFileWriter::writeAtomically(const QString& path, const QByteArray& bytes) {
    try {
        AtomicFileWriter::write(path, bytes);
    } catch (const AtomicFileWriteError& error) {
        throw FileWriteError(caseFor(error), path, error.reason(), error.step(), error.errnoValue());
    }
}

// ---- StateFileQueue ------------------------------------------------------------------------------

namespace {

QList<StateFileQueue*>& liveQueues() {
    static QList<StateFileQueue*> queues;
    return queues;
}

} // namespace

StateFileQueue::StateFileQueue(const QString& label) : queue_(std::make_unique<SerialQueue>(label)) {
    liveQueues().append(this);
}

StateFileQueue::~StateFileQueue() {
    liveQueues().removeAll(this);
    queue_.reset(); // runs the pending jobs first
}

void StateFileQueue::async(std::function<void()> job) const { queue_->async(std::move(job)); }

void StateFileQueue::flush() const {
    try {
        queue_->sync([] {});
    } catch (const CancellationError&) { // the queue has ended, and with it every job
    }
}

void StateFileQueue::flushAll() {
    assertMainThread();
    for (StateFileQueue* queue : liveQueues()) queue->flush();
}

std::function<void()> StateFileQueue::allFlushed() {
    assertMainThread();
    auto marks = std::make_shared<std::latch>(liveQueues().size());
    // A queue that ends meanwhile runs its jobs first, the mark too; one already ended has none.
    for (StateFileQueue* queue : liveQueues())
        postGuarded(
            queue->queue_->executor(), [marks] { marks->count_down(); }, [marks] { marks->count_down(); });
    return [marks] { marks->wait(); };
}

} // namespace ostrel
