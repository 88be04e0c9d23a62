#pragma once
// The writer of one memory database file: a queue of its own (one thread) holding one connection
// open for the queue's life. A write then costs its commit alone: no open, no schema check, and
// no close, which as the file's last connection would checkpoint the log (a sync of both files).
// Every write to the file goes through here, one at a time, in the order it was handed over;
// readers keep their own connections.
//
// forFile() hands out the live queue of a file, or makes one. The queue lives while someone holds
// it (the namespace's history store does, for the namespace's life); the last holder's release
// runs what is queued and then closes the connection. A last release on the queue's own thread (a
// job that held it) hands the end to a thread of its own.

#include "history/SQLiteDatabase.h"
#include "runtime/SerialQueue.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class MemoryWriteQueue {
public:
    explicit MemoryWriteQueue(QString path);
    ~MemoryWriteQueue();
    MemoryWriteQueue(const MemoryWriteQueue&) = delete;
    MemoryWriteQueue& operator=(const MemoryWriteQueue&) = delete;

    static std::shared_ptr<MemoryWriteQueue> forFile(const QString& path);
    // Waits for what every live queue was handed so far, and for queues still ending (the
    // program's end).
    static void drainAll();
    // The program's end: waits as drainAll, then each live queue closes its connection on its own
    // thread, so the close's checkpoint of the log (a sync of both files) does not wait for where
    // the last holder lets go. A later write opens the file again.
    static void closeAll();

    const QString& path() const { return path_; }
    bool isCurrent() const { return queue_.isCurrent(); }

    // On the queue: the kept connection. `open` makes one when there is none, or when the file at
    // the path is no longer the one it has open (removed, replaced or set aside by another
    // connection); `open` may return none (a reader's missing file), and so may this.
    SQLiteDatabase* connection(const std::function<std::optional<SQLiteDatabase>()>& open);
    // On the queue: closes the connection, so the next write opens the file afresh (after a
    // failure, that open sets a damaged file aside).
    void dropConnection();

    // Runs fn on the queue and waits for its value or exception; inline on the queue itself.
    template <class F>
    auto sync(F fn) {
        return queue_.sync(std::move(fn));
    }
    void async(std::function<void()> fn) { queue_.async(std::move(fn)); }
    // Runs fn on the queue; the awaiting coroutine resumes on its own thread (SerialQueue::run).
    template <class F>
    auto run(F fn) {
        return queue_.run(std::move(fn));
    }
    void drain() {
        queue_.sync([] {});
    }

private:
    struct Connection;

    QString path_;
    std::unique_ptr<Connection> connection_; // the queue's thread only
    // Last: ended first, so what is queued still finds the connection.
    SerialQueue queue_;
};

} // namespace ostrel
