#pragma once
// A disk whose synced writes below one folder wait at their sync until released, as a disk busy
// with another program's writes makes them wait. Only writes off the GUI thread are held: one on
// the GUI thread is let through and noted, so a test that finds one fails instead of hanging.
// One at a time.

#include <QString>
#include <QStringList>

namespace ostrel::test {

class HeldDisk {
public:
    explicit HeldDisk(const QString& folder);
    ~HeldDisk(); // releases and stops holding
    HeldDisk(const HeldDisk&) = delete;
    HeldDisk& operator=(const HeldDisk&) = delete;

    // Lets every write held go on, and those to come.
    void release();
    // The files synced on the GUI thread below the folder.
    QStringList syncedOnGuiThread() const;
};

} // namespace ostrel::test
