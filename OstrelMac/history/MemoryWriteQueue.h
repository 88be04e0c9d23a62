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
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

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
    // The waiting thread takes the outcome out of a slot of its own, so a write's error is
    // released where it is rethrown, after a hand-over thread checkers see (the library's own
    // count of an exception, as std::promise would share it, is invisible to them).
    template <class F>
    auto sync(F fn) {
        using R = std::decay_t<std::invoke_result_t<F&>>;
        if (isCurrent()) return fn();
        struct Slot {
            std::mutex mutex;
            std::condition_variable done;
            bool finished = false;
            std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
            std::exception_ptr error;
        };
        auto slot = std::make_shared<Slot>();
        const auto finish = [slot](auto&& value, std::exception_ptr error) {
            const std::lock_guard lock(slot->mutex);
            slot->value = std::move(value);
            slot->error = std::move(error);
            slot->finished = true;
            slot->done.notify_all();
        };
        auto body = std::make_shared<F>(std::move(fn));
        postGuarded(
            queue_.executor(),
            [body, finish] {
                std::exception_ptr error;
                decltype(Slot::value) value{};
                try {
                    if constexpr (std::is_void_v<R>) {
                        (*body)();
                    } else {
                        value.emplace((*body)());
                    }
                } catch (...) {
                    error = std::current_exception();
                }
                finish(std::move(value), std::move(error));
            },
            [finish] {
                std::exception_ptr error;
                detail::setCancelled(error);
                finish(decltype(Slot::value){}, std::move(error));
            });
        std::unique_lock lock(slot->mutex);
        slot->done.wait(lock, [&] { return slot->finished; });
        if (slot->error) {
            const std::exception_ptr error = std::exchange(slot->error, nullptr);
            lock.unlock();
            std::rethrow_exception(error);
        }
        if constexpr (!std::is_void_v<R>) return std::move(*slot->value);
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
