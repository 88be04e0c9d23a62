#include "runtime/CodePages.h"

#if defined(__linux__)
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

#include <cstdio>
#include <cstring>

namespace ostrel {

std::size_t releaseCodePages(const void* symbol) {
#if defined(__linux__)
    Dl_info info{};
    if (!symbol || dladdr(symbol, &info) == 0 || !info.dli_fname) return 0;
    struct stat file {};
    if (stat(info.dli_fname, &file) != 0) return 0;
    std::FILE* smaps = std::fopen("/proc/self/smaps", "re");
    if (!smaps) return 0;
    struct Mapping {
        unsigned long start = 0, end = 0;
        bool code = false;
        long rss = 0, anonymous = -1;
    };
    std::size_t released = 0;
    const auto release = [&](const Mapping& m) {
        // A page of the process's own (Anonymous) would be lost, not read back.
        if (!m.code || m.rss <= 0 || m.anonymous != 0) return;
        if (madvise(reinterpret_cast<void*>(m.start), m.end - m.start, MADV_DONTNEED) == 0)
            released += std::size_t(m.rss);
    };
    Mapping current;
    char line[4096];
    while (std::fgets(line, sizeof line, smaps)) {
        unsigned long start = 0, end = 0, offset = 0, inode = 0;
        unsigned major = 0, minor = 0;
        char perms[8] = {};
        if (std::sscanf(line, "%lx-%lx %7s %lx %x:%x %lu", &start, &end, perms, &offset, &major, &minor, &inode) == 7) {
            release(current);
            current = Mapping{start, end,
                              std::strcmp(perms, "r-xp") == 0 && inode == file.st_ino &&
                                  makedev(major, minor) == file.st_dev};
            continue;
        }
        long kb = 0;
        if (std::sscanf(line, "Rss: %ld kB", &kb) == 1)
            current.rss = kb;
        else if (std::sscanf(line, "Anonymous: %ld kB", &kb) == 1)
            current.anonymous = kb;
    }
    release(current);
    std::fclose(smaps);
    return released;
#else
    (void)symbol;
    return 0;
#endif
}

} // namespace ostrel
