#include "app/OstrelMacApp.h"

// Before the program's other static objects are made: a quit asked for that early is kept.
[[gnu::constructor(101)]] static void catchQuitSignalsAtLoad() { ostrel::OstrelMacApp::catchQuitSignals(); }

int main(int argc, char** argv) { return ostrel::OstrelMacApp::run(argc, argv); }
