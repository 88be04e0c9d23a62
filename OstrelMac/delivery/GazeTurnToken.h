#pragma once
// One gaze-directed dictation turn and its cancellation. Shared by the coordinator that makes
// and cancels it and every delivery of the turn, which keep asking whether it is still live;
// safe from any thread.

#include <QUuid>
#include <memory>
#include <mutex>

namespace ostrel {

enum class GazeTurnState { active, cancelled, committed, committedCancelled };

class GazeTurnToken {
public:
    GazeTurnToken() : id_(QUuid::createUuid()) {}
    static std::shared_ptr<GazeTurnToken> make() { return std::make_shared<GazeTurnToken>(); }

    const QUuid& id() const { return id_; }

    GazeTurnState state() const {
        std::lock_guard lock(lock_);
        return state_;
    }
    // Only an active turn is live.
    bool isActive() const { return state() == GazeTurnState::active; }

    void cancel() {
        std::lock_guard lock(lock_);
        if (state_ == GazeTurnState::active)
            state_ = GazeTurnState::cancelled;
        else if (state_ == GazeTurnState::committed)
            state_ = GazeTurnState::committedCancelled;
    }

private:
    const QUuid id_;
    mutable std::mutex lock_;
    GazeTurnState state_ = GazeTurnState::active;
};

} // namespace ostrel
