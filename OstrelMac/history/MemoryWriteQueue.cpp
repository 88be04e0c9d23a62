#include "history/MemoryWriteQueue.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace ostrel {

namespace {

struct Registry {
    std::mutex mutex;
    QHash<QString, std::weak_ptr<MemoryWriteQueue>> queues;
};

Registry& registry() {
    static Registry* r = new Registry; // never destroyed: queues may end during static destruction
    return *r;
}

// Queues whose last holder was a job on the queue itself: each ends on a thread of its own, since a
// queue cannot stop its own thread, and the program's end waits for them as for the live ones.
struct Ending {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
};

Ending& ending() {
    static Ending* e = new Ending; // never destroyed: an ending thread may outlive static destruction
    return *e;
}

void release(MemoryWriteQueue* queue) {
    if (!queue->isCurrent()) {
        delete queue;
        return;
    }
    Ending& e = ending();
    {
        const std::lock_guard lock(e.mutex);
        ++e.count;
    }
    std::thread([queue, &e] {
        delete queue;
        const std::lock_guard lock(e.mutex);
        --e.count;
        e.ended.notify_all();
    }).detach();
}

std::optional<std::pair<dev_t, ino_t>> fileIdentity(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return std::pair(st.st_dev, st.st_ino);
}

} // namespace

struct MemoryWriteQueue::Connection {
    SQLiteDatabase db;
    std::pair<dev_t, ino_t> identity;
};

MemoryWriteQueue::MemoryWriteQueue(QString path)
    : path_(std::move(path)), queue_(QStringLiteral("com.ostrel.memory.write")) {}

MemoryWriteQueue::~MemoryWriteQueue() {
    // The close checkpoints the log, a sync: it runs on the queue, after what was queued.
    queue_.async([this] { connection_.reset(); });
    queue_.finish();
    connection_.reset();
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    if (auto it = r.queues.find(path_); it != r.queues.end() && it->expired()) r.queues.erase(it);
}

std::shared_ptr<MemoryWriteQueue> MemoryWriteQueue::forFile(const QString& path) {
    const QString key = QDir::cleanPath(path);
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    if (std::shared_ptr<MemoryWriteQueue> live = r.queues.value(key).lock()) return live;
    auto made = std::shared_ptr<MemoryWriteQueue>(new MemoryWriteQueue(key), &release);
    r.queues.insert(key, made);
    return made;
}

namespace {

QList<std::shared_ptr<MemoryWriteQueue>> liveQueues() {
    QList<std::shared_ptr<MemoryWriteQueue>> live;
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    for (const std::weak_ptr<MemoryWriteQueue>& queue : std::as_const(r.queues))
        if (std::shared_ptr<MemoryWriteQueue> q = queue.lock()) live.append(std::move(q));
    return live;
}

} // namespace

void MemoryWriteQueue::closeAll() {
    drainAll();
    for (const std::shared_ptr<MemoryWriteQueue>& queue : liveQueues()) {
        MemoryWriteQueue* q = queue.get();
        q->queue_.sync([q] { q->connection_.reset(); });
    }
}

void MemoryWriteQueue::drainAll() {
    QList<std::shared_ptr<MemoryWriteQueue>> live = liveQueues();
    for (const std::shared_ptr<MemoryWriteQueue>& queue : live) queue->drain();
    live.clear();
    Ending& e = ending();
    std::unique_lock lock(e.mutex);
    e.ended.wait(lock, [&] { return e.count == 0; });
}

SQLiteDatabase* MemoryWriteQueue::connection(const std::function<std::optional<SQLiteDatabase>()>& open) {
    const std::optional<std::pair<dev_t, ino_t>> now = fileIdentity(path_);
    if (connection_ && (!now || *now != connection_->identity)) connection_.reset();
    if (connection_) return &connection_->db;
    std::optional<SQLiteDatabase> db = open();
    if (!db) return nullptr;
    // The open may have set a damaged file aside and made a fresh one: this is the file it has.
    // Without a file to compare (it went at once), the next write opens again.
    const std::pair<dev_t, ino_t> opened = fileIdentity(path_).value_or(std::pair<dev_t, ino_t>(0, 0));
    connection_.reset(new Connection{std::move(*db), opened});
    return &connection_->db;
}

void MemoryWriteQueue::dropConnection() { connection_.reset(); }

} // namespace ostrel
