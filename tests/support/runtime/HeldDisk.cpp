#include "support/runtime/HeldDisk.h"

#include "runtime/AtomicFileWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <condition_variable>
#include <mutex>

namespace ostrel::test {

namespace {

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    QString prefix;
    bool held = false;
    int waiting = 0;
    QStringList onGuiThread;
};

State& state() {
    static State s;
    return s;
}

void onSync(const QString& path) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    if (!s.held || !QDir::cleanPath(path).startsWith(s.prefix)) return;
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        s.onGuiThread << path;
        return;
    }
    ++s.waiting;
    s.changed.notify_all();
    // Bounded, so that a test whose GUI thread waits on a held write ends with its failure.
    s.changed.wait_for(lock, std::chrono::seconds(60), [&] { return !s.held; });
    --s.waiting;
    s.changed.notify_all();
}

} // namespace

HeldDisk::HeldDisk(const QString& folder, Holding holding) {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.prefix = QDir::cleanPath(folder) + u'/';
        s.held = true;
        s.onGuiThread.clear();
    }
    AtomicFileWriter::setSyncHook(onSync);
    if (holding == Holding::syncsAndAppends) AppendFile::setOpenHook(onSync);
}

HeldDisk::~HeldDisk() {
    release();
    AtomicFileWriter::setSyncHook(nullptr);
    AppendFile::setOpenHook(nullptr);
    State& s = state();
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return s.waiting == 0; }); // the writes let go have left the hook
}

void HeldDisk::release() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.held = false;
    s.changed.notify_all();
}

QStringList HeldDisk::syncedOnGuiThread() const {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.onGuiThread;
}

int HeldDisk::holding() const {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.waiting;
}

} // namespace ostrel::test
