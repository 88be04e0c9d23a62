#pragma once
// Gives the heap's free memory back to the system once a piece of work that used much of it has
// ended and nothing has asked again for `delay`. glibc keeps what a Quick Answer freed (its window
// pictures, their scaled copies and encodings, made on several threads) for the process's life:
// about 10 MB after ten questions about a detailed window. The trim runs on a utility thread.
// Main thread.

#include "runtime/Clock.h"

#include <chrono>

namespace ostrel {

// Gives the heap's free memory back now, on the calling thread; any thread. Nothing under the
// sanitizers, whose allocator is not glibc's: glibc's own heap is never set up there, and two
// first trims at once would race its setting up.
void trimHeap();

class HeapTrim {
public:
    static constexpr Clock::Duration delay = std::chrono::seconds(10);

    static HeapTrim& shared();
    ~HeapTrim();

    // The work ended: the trim runs `delay` from now, unless asked again meanwhile (then from
    // the last ask).
    void workEnded();
    bool isPending() const { return pending_; }

private:
    TimerHandle timer_;
    bool pending_ = false;
};

} // namespace ostrel
