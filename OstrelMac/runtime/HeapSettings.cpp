#include "runtime/HeapSettings.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ostrel {

// Measured on the real program (tools/qa-memory.sh) and bench_quickanswer_road: lower thresholds
// map every window picture afresh, which doubled the answer's time at 256 KiB; one arena costs
// the answer's threads a shared lock.
const HeapSettings HeapSettings::program{std::size_t(8) << 20, std::size_t(8) << 20, 2};

bool HeapSettings::apply() const {
#if defined(__GLIBC__)
    const bool arenasSet = mallopt(M_ARENA_MAX, arenas) == 1;
    const bool mapped = mallopt(M_MMAP_THRESHOLD, int(mmapThreshold)) == 1;
    const bool trimmed = mallopt(M_TRIM_THRESHOLD, int(trimThreshold)) == 1;
    return arenasSet && mapped && trimmed;
#else
    return true;
#endif
}

} // namespace ostrel
