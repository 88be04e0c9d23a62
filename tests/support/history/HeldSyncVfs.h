#pragma once
// SQLite's file system with a disk the test controls, installed as the default for the test's
// life: every sync can be held until released (as a disk busy with another writer holds it) or
// made to fail (as a full or failing disk does). A sync on the GUI thread is counted and never
// held, so a test of "no sync on the GUI thread" fails instead of hanging. Files opened there
// are counted too.

#include <chrono>
#include <thread>

namespace ostrel::test {

class HeldSyncVfs {
public:
    HeldSyncVfs();
    ~HeldSyncVfs(); // releases what is held and puts the previous default back
    HeldSyncVfs(const HeldSyncVfs&) = delete;
    HeldSyncVfs& operator=(const HeldSyncVfs&) = delete;

    // Holds for at most `atMost`: a GUI thread that waits on a held sync gets it back then, so
    // the test fails instead of hanging.
    void hold(std::chrono::milliseconds atMost = std::chrono::seconds(20));
    void release();
    // Whether a hold ended by its time-out rather than by release().
    bool timedOut() const;
    // Syncs fail with SQLite's I/O error until allowed again.
    void failSyncs(bool fail);

    // Syncs that ran (or were refused) on the GUI thread since the start.
    int mainThreadSyncs() const;
    // Files (databases, their logs) opened on the GUI thread since the start.
    int mainThreadOpens() const;
    // Syncs waiting for release() now.
    int heldSyncs() const;
    // Waits (without running the GUI loop) until at least `count` syncs are held.
    bool waitForHeld(int count, std::chrono::milliseconds timeout) const;

private:
    std::thread watchdog_;
};

} // namespace ostrel::test
