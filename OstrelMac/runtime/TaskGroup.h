#pragma once
// Children that run at the same time and report in the order they finish.
//
//   TaskGroup<Reply> group(token);                       // the caller's token cancels every child
//   group.addTask([=](CancellationToken t) { return send(request, t); });
//   group.addTask([=](CancellationToken t) -> QCoro::Task<Reply> {
//       co_await Clock::shared().sleep(limit, t);
//       throw Timeout();
//   });
//   auto first = group.next();                           // value, or the child's error rethrown
//   std::optional<Reply> reply = co_await std::move(first);
//   group.cancelAll();
//   auto drain = group.waitForAll();                     // every child has ended afterwards
//   co_await std::move(drain);
//
// Children start on a later turn of the executor (the one the group was made on unless given);
// each gets its own token. A group destroyed with children left cancels them; their outcomes are
// dropped. Used from one task at a time.

#include "runtime/AsyncChannel.h"
#include "runtime/Executor.h"
#include "runtime/Task.h"

#include <QCoro/QCoroTask>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace ostrel {

template <typename T>
class TaskGroup {
public:
    explicit TaskGroup(CancellationToken parent = {}, std::shared_ptr<Executor> executor = Executor::current())
        : executor_(executor ? std::move(executor) : Executor::main()), children_(std::make_shared<Children>()) {
        parentCancel_ = parent.onCancel([children = children_] { children->cancelAll(); });
    }
    ~TaskGroup() { cancelAll(); }
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // fn(CancellationToken) -> QCoro::Task<T>.
    template <typename Fn>
    void addTask(Fn fn) {
        AsyncChannel<Outcome> outcomes = outcomes_;
        auto handle = spawn(executor_, [fn = std::move(fn), outcomes](CancellationToken token) -> QCoro::Task<void> {
            Outcome outcome;
            try {
                auto body = fn(token);
                outcome.value.emplace(co_await std::move(body));
            } catch (...) {
                outcome.error = std::current_exception();
            }
            outcomes.send(std::move(outcome));
        });
        ++pending_;
        children_->add(handle.token());
    }

    // The outcome of the next child to finish: its value, or its error rethrown. None once no
    // child is left to report.
    QCoro::Task<std::optional<T>> next() {
        if (pending_ == 0) co_return std::nullopt;
        auto taking = outcomes_.next();
        std::optional<Outcome> outcome = co_await std::move(taking);
        --pending_;
        if (!outcome) co_return std::nullopt;
        if (outcome->error) std::rethrow_exception(outcome->error);
        co_return std::move(outcome->value);
    }

    void cancelAll() { children_->cancelAll(); }

    // Returns once every child has ended; their outcomes are dropped.
    QCoro::Task<void> waitForAll() {
        while (pending_ > 0) {
            auto taking = outcomes_.next();
            co_await std::move(taking);
            --pending_;
        }
    }

    // Children started and not yet taken by next() or waitForAll().
    int pending() const { return pending_; }

private:
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    struct Children {
        std::mutex mutex;
        bool cancelled = false;
        std::vector<CancellationToken> tokens;
        void add(CancellationToken token) {
            bool cancelNow = false;
            {
                std::lock_guard lock(mutex);
                cancelNow = cancelled;
                tokens.push_back(token);
            }
            if (cancelNow) token.cancel();
        }
        void cancelAll() {
            std::vector<CancellationToken> copy;
            {
                std::lock_guard lock(mutex);
                cancelled = true;
                copy = tokens;
            }
            for (const CancellationToken& t : copy) t.cancel();
        }
    };

    std::shared_ptr<Executor> executor_;
    std::shared_ptr<Children> children_;
    AsyncChannel<Outcome> outcomes_;
    CancellationToken::Registration parentCancel_;
    int pending_ = 0;
};

} // namespace ostrel
