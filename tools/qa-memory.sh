#!/usr/bin/env bash
# What Quick Answers leave resident in the real program, on a private X server, accessibility bus
# and PulseAudio with an xterm in front, against a local fake backend: ten questions that warm
# the caches, then QUESTIONS more (100 by default), each asked with Alt+1 held while the
# microphone hears a sentence and closed by its window's close button. Prints the program's
# resident and anonymous memory after launch, after the first ten and after all, each at once
# and again once the kept window pictures and the heap's trim have gone (22 s), and a question's
# share between the two rested figures.
#   [QUESTIONS=100] [PROGRAM=path] [PROGRAM_ENV="NAME=VALUE ..."] [WRAPPER="heaptrack -o FILE"] \
#     [SCREEN=2560x1440] [TERMINAL=400x100] tools/qa-memory.sh [build folder]
# PROGRAM measures another build of the program (with this build's resources), PROGRAM_ENV adds
# to its environment (MALLOC_ARENA_MAX=2, say), WRAPPER runs it under a tool. SCREEN is the
# private X server's size (1280x800), TERMINAL the xterm's in characters (120x40; 400x100 is
# about 2400 x 1300 pixels). Also prints a question's page faults and CPU time.
set -euo pipefail
build="${1:-build}"
out="$(OSTREL_QA_MEMORY_QUESTIONS="${QUESTIONS:-100}" OSTREL_QA_MEMORY_PROGRAM="${PROGRAM:-}" \
  OSTREL_QA_MEMORY_ENV="${PROGRAM_ENV:-}" OSTREL_QA_MEMORY_WRAPPER="${WRAPPER:-}" QT_QPA_PLATFORM=offscreen \
  OSTREL_TEST_SCREEN="${SCREEN:-1280x800}" OSTREL_QA_MEMORY_TERMINAL="${TERMINAL:-120x40}" \
  "$build/bin/app_tests" --gtest_also_run_disabled_tests \
  --gtest_filter='RealProgramQuickAnswers.DISABLED_ResidentMemoryOfAnswersClosedByTheirButton' 2>&1)" || {
  echo "$out" | tail -40
  exit 1
}
echo "$out" | grep -o 'qa_memory .*' | sed 's/^qa_memory //'
echo "$out" | grep -o 'qa_memory .*' | awk '
  / warm_rested / { for (i = 1; i <= NF; i++) { split($i, kv, "="); warm[kv[1]] = kv[2] } }
  / rested / && !/ warm_rested / { for (i = 1; i <= NF; i++) { split($i, kv, "="); end[kv[1]] = kv[2] } }
  END {
    n = end["questions"] - warm["questions"]
    if (n > 0)
      printf "a question after the first %d, rested at both ends: rss %+.1f KB, anonymous %+.1f KB, data on disk %+.1f KB\n",
        warm["questions"], (end["rss_kb"] - warm["rss_kb"]) / n, (end["anon_kb"] - warm["anon_kb"]) / n,
        (end["data_bytes"] - warm["data_bytes"]) / n / 1024
    if (n > 0 && end["faults"] != "")
      printf "a question after the first %d: %.0f page faults, %.0f ms CPU\n", warm["questions"],
        (end["faults"] - warm["faults"]) / n, (end["cpu_ms"] - warm["cpu_ms"]) / n
  }'
