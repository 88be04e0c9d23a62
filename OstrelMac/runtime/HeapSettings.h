#pragma once
// Where glibc's malloc puts a large block, how many arenas it keeps and when it gives freed memory
// back. Left to itself it gives each new thread an arena of its own (up to eight a core), raises
// its mmap threshold to the size of each mapped block that is freed (up to 32 MiB) and its trim
// threshold to twice that; Qt's start-up frees blocks of a few MB, which leaves them near 4 and
// 8 MB. A Quick Answer's window pictures, their scaled copies and encodings then come from
// dozens of thread arenas, and each keeps up to the trim threshold free at its top, which neither
// a free nor malloc_trim gives back: resident memory grew by 160 KB and more a question. With two
// arenas and fixed thresholds, blocks above a window picture's size are mapped on their own and
// unmapped when freed, an arena's top above the trim threshold goes back at the next free, and
// HeapTrim's malloc_trim reaches the rest; setting a threshold also ends glibc's raising of it.
// Set once, first thing in the program's entry, before Qt starts and before any thread.

#include <cstddef>

namespace ostrel {

struct HeapSettings {
    // Blocks from this size up are mapped on their own.
    std::size_t mmapThreshold = 0;
    // Free memory above this at an arena's top goes back to the system at the next free.
    std::size_t trimThreshold = 0;
    // Arenas the threads share.
    int arenas = 0;

    // What the program sets.
    static const HeapSettings program;

    // Sets them (glibc only, else nothing); false when malloc refused one.
    bool apply() const;
};

} // namespace ostrel
