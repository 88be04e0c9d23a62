#pragma once
// The stand-in region tool of the tests (tests/helpers/FakeRegionTool.cpp), installed as the
// region tool of the user defaults. With waiting() the tool plays a user who has not yet dragged
// out the region: the test then finishes or aborts each waiting tool.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace ostrel::test {

class RegionToolStandIn {
public:
    RegionToolStandIn();
    static QString program();

    // The tool finishes at once with these options ("--geometry", "--size", "--exit").
    void use(const QStringList& options = {});
    // The tool waits for the test; `options` are added.
    void waiting(const QStringList& options = {});

    // The process ids of the tools waiting now, oldest first.
    QStringList waitingTools() const;
    // Waits (real time) until at least `count` tools wait.
    bool waitForWaitingTools(int count = 1) const;
    // The user finishes (or aborts) the oldest waiting tool; false when none waits.
    bool finishOldest(bool write = true);
    // A tool of waiting({"--late-file"}) wrote its file after it was told to stop.
    bool wroteLateFile() const;

private:
    QTemporaryDir dir_;
};

} // namespace ostrel::test
