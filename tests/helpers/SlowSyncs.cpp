// Preloaded into the program by tools/quit-after-soak.sh: each sync of a file or a file system
// takes OSTREL_SLOW_SYNC_MS milliseconds longer, as on a disk busy with other programs' writes,
// for machines whose disk the tool's own writers leave quick.

#include <cstdlib>
#include <ctime>
#include <dlfcn.h>

namespace {

void likeABusyDisk() {
    static const long ms = [] {
        const char* value = std::getenv("OSTREL_SLOW_SYNC_MS");
        return value ? std::strtol(value, nullptr, 10) : 0L;
    }();
    if (ms <= 0) return;
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0) {
    }
}

template <typename Call>
Call next(const char* name) {
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int fsync(int fd) {
    static const auto call = next<int (*)(int)>("fsync");
    likeABusyDisk();
    return call(fd);
}

extern "C" int fdatasync(int fd) {
    static const auto call = next<int (*)(int)>("fdatasync");
    likeABusyDisk();
    return call(fd);
}

extern "C" int syncfs(int fd) {
    static const auto call = next<int (*)(int)>("syncfs");
    likeABusyDisk();
    return call(fd);
}
