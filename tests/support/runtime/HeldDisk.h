#pragma once
// A disk whose synced writes below one folder wait at their sync until released, as a disk busy
// with another program's writes makes them wait. Only writes off the GUI thread are held: one on
// the GUI thread is let through and noted, so a test that finds one fails instead of hanging.
// Appends can be held the same way, when the file is opened by its path. One at a time.

#include <QString>
#include <QStringList>

namespace ostrel::test {

class HeldDisk {
public:
    enum class Holding { syncs, syncsAndAppends };
    explicit HeldDisk(const QString& folder, Holding holding = Holding::syncs);
    ~HeldDisk(); // releases and stops holding
    HeldDisk(const HeldDisk&) = delete;
    HeldDisk& operator=(const HeldDisk&) = delete;

    // Lets every write held go on, and those to come.
    void release();
    // The files synced (or, when held, appended to) on the GUI thread below the folder.
    QStringList syncedOnGuiThread() const;
    // How many writes wait at the hold now.
    int holding() const;
};

} // namespace ostrel::test
