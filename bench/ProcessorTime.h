#pragma once
// Processor time, user and system, as getrusage tells it.

#include <sys/resource.h>

namespace ostrel::bench {

// Seconds of `who`: RUSAGE_SELF (the process) or RUSAGE_THREAD (the calling thread).
inline double processorSeconds(int who = RUSAGE_SELF) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace ostrel::bench
