#include "HeldSyncVfs.h"

#include <QCoreApplication>
#include <QThread>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sqlite3.h>

namespace ostrel::test {

namespace {

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool failing = false;
    bool timedOut = false;
    int waiting = 0;
    int onMain = 0;
    int opensOnMain = 0;
    sqlite3_vfs* base = nullptr;
};

State& state() {
    static State s;
    return s;
}

struct ShimFile {
    sqlite3_file file;
    sqlite3_file* real; // the base file system's, allocated right after this
};

sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f)->real; }

bool onMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

int shimSync(sqlite3_file* f, int flags) {
    State& s = state();
    {
        std::unique_lock lock(s.mutex);
        if (onMainThread()) {
            ++s.onMain;
        } else if (s.held) {
            ++s.waiting;
            s.changed.notify_all();
            s.changed.wait(lock, [&] { return !s.held; });
            --s.waiting;
        }
        if (s.failing) return SQLITE_IOERR_FSYNC;
    }
    return real(f)->pMethods->xSync(real(f), flags);
}

int shimClose(sqlite3_file* f) {
    const int rc = real(f)->pMethods ? real(f)->pMethods->xClose(real(f)) : SQLITE_OK;
    return rc;
}
int shimRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return real(f)->pMethods->xRead(real(f), b, n, o); }
int shimWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    return real(f)->pMethods->xWrite(real(f), b, n, o);
}
int shimTruncate(sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); }
int shimFileSize(sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); }
int shimLock(sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); }
int shimUnlock(sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); }
int shimCheckReservedLock(sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
int shimFileControl(sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); }
int shimSectorSize(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int shimDeviceCharacteristics(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
int shimShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
}
int shimShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void shimShmBarrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int shimShmUnmap(sqlite3_file* f, int deleteFlag) { return real(f)->pMethods->xShmUnmap(real(f), deleteFlag); }
int shimFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** out) {
    return real(f)->pMethods->xFetch(real(f), o, n, out);
}
int shimUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return real(f)->pMethods->xUnfetch(real(f), o, p); }

const sqlite3_io_methods shimMethods = {
    3,
    shimClose,
    shimRead,
    shimWrite,
    shimTruncate,
    shimSync,
    shimFileSize,
    shimLock,
    shimUnlock,
    shimCheckReservedLock,
    shimFileControl,
    shimSectorSize,
    shimDeviceCharacteristics,
    shimShmMap,
    shimShmLock,
    shimShmBarrier,
    shimShmUnmap,
    shimFetch,
    shimUnfetch,
};

int shimOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    if (onMainThread()) {
        const std::lock_guard lock(state().mutex);
        ++state().opensOnMain;
    }
    auto* shim = reinterpret_cast<ShimFile*>(f);
    shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
    shim->file.pMethods = nullptr;
    sqlite3_vfs* base = state().base;
    std::memset(shim->real, 0, base->szOsFile);
    const int rc = base->xOpen(base, name, shim->real, flags, outFlags);
    // SQLite calls xClose only when pMethods is set; the base file needs that call too.
    if (shim->real->pMethods) shim->file.pMethods = &shimMethods;
    return rc;
}

int shimDelete(sqlite3_vfs*, const char* name, int syncDir) {
    return state().base->xDelete(state().base, name, syncDir);
}
int shimAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return state().base->xAccess(state().base, name, flags, out);
}
int shimFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return state().base->xFullPathname(state().base, name, n, out);
}
void* shimDlOpen(sqlite3_vfs*, const char* name) { return state().base->xDlOpen(state().base, name); }
void shimDlError(sqlite3_vfs*, int n, char* out) { state().base->xDlError(state().base, n, out); }
void (*shimDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return state().base->xDlSym(state().base, handle, symbol);
}
void shimDlClose(sqlite3_vfs*, void* handle) { state().base->xDlClose(state().base, handle); }
int shimRandomness(sqlite3_vfs*, int n, char* out) { return state().base->xRandomness(state().base, n, out); }
int shimSleep(sqlite3_vfs*, int us) { return state().base->xSleep(state().base, us); }
int shimCurrentTime(sqlite3_vfs*, double* out) { return state().base->xCurrentTime(state().base, out); }
int shimGetLastError(sqlite3_vfs*, int n, char* out) { return state().base->xGetLastError(state().base, n, out); }
int shimCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
    return state().base->xCurrentTimeInt64(state().base, out);
}

sqlite3_vfs shimVfs{};

} // namespace

HeldSyncVfs::HeldSyncVfs() {
    State& s = state();
    sqlite3_initialize();
    s.base = sqlite3_vfs_find(nullptr);
    {
        const std::lock_guard lock(s.mutex);
        s.held = false;
        s.failing = false;
        s.onMain = 0;
        s.opensOnMain = 0;
    }
    shimVfs.iVersion = 2;
    shimVfs.szOsFile = int(sizeof(ShimFile)) + s.base->szOsFile;
    shimVfs.mxPathname = s.base->mxPathname;
    shimVfs.zName = "held-sync";
    shimVfs.xOpen = shimOpen;
    shimVfs.xDelete = shimDelete;
    shimVfs.xAccess = shimAccess;
    shimVfs.xFullPathname = shimFullPathname;
    shimVfs.xDlOpen = shimDlOpen;
    shimVfs.xDlError = shimDlError;
    shimVfs.xDlSym = shimDlSym;
    shimVfs.xDlClose = shimDlClose;
    shimVfs.xRandomness = shimRandomness;
    shimVfs.xSleep = shimSleep;
    shimVfs.xCurrentTime = shimCurrentTime;
    shimVfs.xGetLastError = shimGetLastError;
    shimVfs.xCurrentTimeInt64 = shimCurrentTimeInt64;
    sqlite3_vfs_register(&shimVfs, 1);
}

HeldSyncVfs::~HeldSyncVfs() {
    release();
    failSyncs(false);
    // Connections opened meanwhile keep using the shim's methods, which still reach the base.
    sqlite3_vfs_register(state().base, 1);
}

void HeldSyncVfs::hold(std::chrono::milliseconds atMost) {
    release();
    State& s = state();
    {
        const std::lock_guard lock(s.mutex);
        s.held = true;
        s.timedOut = false;
    }
    watchdog_ = std::thread([&s, atMost] {
        std::unique_lock lock(s.mutex);
        if (s.changed.wait_for(lock, atMost, [&] { return !s.held; })) return;
        s.held = false;
        s.timedOut = true;
        s.changed.notify_all();
    });
}

void HeldSyncVfs::release() {
    State& s = state();
    {
        const std::lock_guard lock(s.mutex);
        s.held = false;
        s.changed.notify_all();
    }
    if (watchdog_.joinable()) watchdog_.join();
}

bool HeldSyncVfs::timedOut() const {
    const std::lock_guard lock(state().mutex);
    return state().timedOut;
}

void HeldSyncVfs::failSyncs(bool fail) {
    const std::lock_guard lock(state().mutex);
    state().failing = fail;
}

int HeldSyncVfs::mainThreadSyncs() const {
    const std::lock_guard lock(state().mutex);
    return state().onMain;
}

int HeldSyncVfs::mainThreadOpens() const {
    const std::lock_guard lock(state().mutex);
    return state().opensOnMain;
}

int HeldSyncVfs::heldSyncs() const {
    const std::lock_guard lock(state().mutex);
    return state().waiting;
}

bool HeldSyncVfs::waitForHeld(int count, std::chrono::milliseconds timeout) const {
    State& s = state();
    std::unique_lock lock(s.mutex);
    return s.changed.wait_for(lock, timeout, [&] { return s.waiting >= count; });
}

} // namespace ostrel::test
