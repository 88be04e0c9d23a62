#pragma once
// The test command's smoke run of each benchmark program (OSTREL_BENCH_SMOKE set, see
// CMakeLists.txt here): a benchmark that fixes its own iteration or repetition count runs once,
// so every program shows it still runs within the suite's time. The figures then mean nothing.

#include <QtGlobal>

namespace ostrel::bench {

inline bool smokeRun() {
    static const bool on = qEnvironmentVariableIsSet("OSTREL_BENCH_SMOKE");
    return on;
}

// `n`, or 1 in the smoke run.
inline int count(int n) { return smokeRun() ? 1 : n; }

} // namespace ostrel::bench
