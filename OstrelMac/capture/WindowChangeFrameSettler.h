#pragma once
// The window-change monitor's one-slot settler (the newest complete frame waiting for the window
// to stop changing, the commits still being delivered, the flushes waiting for both to end) and
// its startup duplicate gate. Used only on the monitor's callback queue: no locks.

#include <QDateTime>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace ostrel {

template <typename Candidate>
class WindowChangeFrameSettler {
public:
    using Waiter = std::function<void()>;

    const std::optional<Candidate>& pendingCandidate() const { return pendingCandidate_; }
    qint64 inFlightCommitCount() const { return inFlightCommitCount_; }
    qint64 debouncedReplacementCount() const { return debouncedReplacementCount_; }
    std::size_t flushWaiterCount() const { return flushWaiters_.size(); }
    bool isIdle() const { return !pendingCandidate_ && inFlightCommitCount_ == 0; }

    // True when an older candidate was replaced (and dropped uncommitted).
    bool offer(Candidate candidate) {
        const bool replaced = pendingCandidate_.has_value();
        if (replaced) ++debouncedReplacementCount_;
        pendingCandidate_ = std::move(candidate);
        return replaced;
    }
    // A take that returns a candidate is followed at once by its commit's begin.
    std::optional<Candidate> take() { return std::exchange(pendingCandidate_, std::nullopt); }
    // The waiters to call now (a discard with nothing in flight drains).
    std::vector<Waiter> discard() {
        pendingCandidate_.reset();
        return inFlightCommitCount_ == 0 ? drain() : std::vector<Waiter>{};
    }
    void beginCommit() { ++inFlightCommitCount_; }
    // The waiters to call now, when the settler became (or stays) idle.
    std::vector<Waiter> finishCommit() {
        inFlightCommitCount_ = std::max<qint64>(inFlightCommitCount_ - 1, 0);
        return isIdle() ? drain() : std::vector<Waiter>{};
    }
    // The waiters to call at the end of the flush's step, when idle.
    std::vector<Waiter> addFlushWaiter(Waiter waiter) {
        flushWaiters_.push_back(std::move(waiter));
        return isIdle() ? drain() : std::vector<Waiter>{};
    }

    static void call(const std::vector<Waiter>& waiters) {
        for (const Waiter& w : waiters) w();
    }

private:
    std::vector<Waiter> drain() { return std::exchange(flushWaiters_, {}); }

    std::optional<Candidate> pendingCandidate_;
    qint64 inFlightCommitCount_ = 0;
    std::vector<Waiter> flushWaiters_;
    qint64 debouncedReplacementCount_ = 0;
};

// Drops the first complete frame after a start when it comes within half a second of it: a
// stream repeats the window's picture right after it starts.
struct WindowChangeStartupDuplicateGate {
    std::optional<QDateTime> streamStartedAt;
    bool skippedFirstComplete = false;
    static constexpr double suppressionWindow = 0.5;

    void reset(const QDateTime& startedAt) {
        streamStartedAt = startedAt;
        skippedFirstComplete = false;
    }
    bool shouldDrop(const QDateTime& now) {
        if (skippedFirstComplete || !streamStartedAt) return false;
        skippedFirstComplete = true;
        return double(streamStartedAt->msecsTo(now)) / 1000.0 < suppressionWindow;
    }
};

} // namespace ostrel
