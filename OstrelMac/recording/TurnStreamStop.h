#pragma once
// What a conversation turn's handle holds of the turn's running answer: cancelling it (the
// conversation window's stop, a closed conversation, a cancelled processing phase) cancels the
// answer's own token. It lasts as long as the answer streams.

#include "runtime/AsyncChannel.h"
#include "runtime/Task.h"

namespace ostrel {

class TurnStreamStop {
public:
    // `stream`: the token the answer's requests are made under.
    explicit TurnStreamStop(CancellationToken stream);
    // The stand-in task ends with the stream; a later cancel reaches nothing.
    ~TurnStreamStop();
    TurnStreamStop(const TurnStreamStop&) = delete;
    TurnStreamStop& operator=(const TurnStreamStop&) = delete;

    const TaskHandle<void>& task() const { return task_; }

private:
    AsyncChannel<bool> ended_;
    TaskHandle<void> task_;
    CancellationToken::Registration relay_;
};

} // namespace ostrel
