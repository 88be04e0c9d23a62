#!/usr/bin/env bash
# Release to request of dictations into one terminal, on the real program on a private X server
# and PulseAudio, signed in to a fake backend (RealProgramQuickAnswers.
# DISABLED_ReleaseToRequestOfTurnsIntoOneTerminal): TURNS turns into a 120 x 40 xterm that echoes
# each text after a directory listing, then, for each screen of SCREENS, SHORT turns into a
# screen-sized xterm that shows a prompt, a screen of full lines, and such a screen that each
# text scrolls. Each hold is HOLD_MS long. Prints each run's medians of its first and last ten
# turns (TURN=1 also prints every turn), and the program's resident memory: at the launch, its
# peak over the turns and its largest figure right after one.
# MEMORY=1 measures the memory of turns that each bring a new screen instead: for each screen of
# SCREENS, TURNS turns into a screen-sized xterm that shows a new screen of full lines after each
# text, and the memory REST seconds (30) after the last turn too. CHINESE=1 makes those screens
# Simplified Chinese: for each screen, SHORT turns into an xterm with a prompt (the release to
# request to compare with), then TURNS into a screen-sized xterm in WenQuanYi Micro Hei Mono
# (fonts-wqy-microhei) and TURNS into an editor's window, each with a new screen each turn, and
# prints the rows of screen text the requests carried and the turns whose first row was right.
#   [TURNS=100] [SHORT=10] [HOLD_MS=800] [SCREENS="1920x1080 3840x2160"] [MEMORY=1 [REST=30]
#     [CHINESE=1]] [PROGRAM=path] tools/terminal-turns.sh [build folder]
# PROGRAM measures another build of the program (with this build's resources).
set -euo pipefail
build="${1:-build}"
run() { # screen, terminal size in characters, text, turns
  out="$(OSTREL_TEST_SCREEN="$1" OSTREL_QA_MEMORY_TERMINAL="$2" OSTREL_TERMINAL_TEXT="$3" \
    OSTREL_TERMINAL_TURNS="$4" OSTREL_TERMINAL_HOLD_MS="${HOLD_MS:-800}" QT_QPA_PLATFORM=offscreen \
    OSTREL_TERMINAL_REST_S="${5:-0}" OSTREL_QA_MEMORY_PROGRAM="${PROGRAM:-}" \
    "$build/bin/app_tests" --gtest_also_run_disabled_tests \
    --gtest_filter='RealProgramQuickAnswers.DISABLED_ReleaseToRequestOfTurnsIntoOneTerminal' 2>&1)" || {
    echo "$out" | tail -40
    exit 1
  }
  if [ "${TURN:-0}" = 1 ]; then echo "$out" | grep -o 'terminal_turn .*'; fi
  echo "screen=$1 terminal=$2 $(echo "$out" | grep -o 'terminal_turns .*')"
  echo "screen=$1 terminal=$2 $(echo "$out" | grep -o 'terminal_memory .*')"
  if echo "$out" | grep -q 'terminal_rows '; then echo "screen=$1 terminal=$2 $(echo "$out" | grep -o 'terminal_rows .*')"; fi
}
# xterm's default font is 6 x 13 pixels, its 10 point WenQuanYi Micro Hei Mono 10 x 18.
size() { echo "$(( ${1%x*} / 6 - 2 ))x$(( ${1#*x} / 13 - 2 ))"; }
cjksize() { echo "$(( ${1%x*} / 10 - 1 ))x$(( ${1#*x} / 18 - 1 ))"; }
if [ "${MEMORY:-0}" = 1 ]; then
  for screen in ${SCREENS:-1920x1080 3840x2160}; do
    if [ "${CHINESE:-0}" = 1 ]; then
      run "$screen" "$(cjksize "$screen")" empty "${SHORT:-10}"
      run "$screen" "$(cjksize "$screen")" chinese "${TURNS:-100}" "${REST:-30}"
      run "$screen" "$(cjksize "$screen")" editor "${TURNS:-100}" "${REST:-30}"
    else
      run "$screen" "$(size "$screen")" new "${TURNS:-100}" "${REST:-30}"
    fi
  done
  exit 0
fi
run 1280x800 120x40 listing "${TURNS:-100}"
for screen in ${SCREENS:-1920x1080 3840x2160}; do
  for text in empty full scrolling; do run "$screen" "$(size "$screen")" "$text" "${SHORT:-10}"; done
done
