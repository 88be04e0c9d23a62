#!/usr/bin/env bash
# The program asked to quit by SIGTERM at every 50 ms step of the first second after its start,
# on a private X server and PulseAudio, REPEATS times a step (20 by default: 420 starts, about
# 15 minutes). Prints how the starts ended and the longest quit; exits non-zero when one did not
# end cleanly within 2 s.
#   tools/quit-sweep.sh [build folder] [repeats]
set -euo pipefail
build="${1:-build}"
export OSTREL_QUIT_SWEEP_REPEATS="${2:-20}"
exec "$build/bin/app_tests" --gtest_also_run_disabled_tests --gtest_filter='Quit.DISABLED_SweepSignalsOverTheFirstSecond'
