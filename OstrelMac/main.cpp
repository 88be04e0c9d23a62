#include "app/OstrelMacApp.h"
#include "runtime/HeapSettings.h"

// Before the program's other static objects are made: a quit asked for that early is kept.
[[gnu::constructor(101)]] static void catchQuitSignalsAtLoad() { ostrel::OstrelMacApp::catchQuitSignals(); }

int main(int argc, char** argv) {
    // Before Qt starts and before any thread: the blocks Qt's start-up frees would raise glibc's
    // thresholds to a few MB, and each thread would take an arena of its own, so that every Quick
    // Answer's pictures and encodings stayed resident in the arenas after they were freed.
    ostrel::HeapSettings::program.apply();
    return ostrel::OstrelMacApp::run(argc, argv);
}
