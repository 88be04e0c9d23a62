#!/usr/bin/env bash
# Release to request of dictations into one terminal, on the real program on a private X server
# and PulseAudio, signed in to a fake backend (RealProgramQuickAnswers.
# DISABLED_ReleaseToRequestOfTurnsIntoOneTerminal): TURNS turns into a 120 x 40 xterm that echoes
# each text after a directory listing, then, for each screen of SCREENS, SHORT turns into a
# screen-sized xterm that shows a prompt, a screen of full lines, and such a screen that each
# text scrolls. Each hold is HOLD_MS long. Prints each run's medians of its first and last ten
# turns (TURN=1 also prints every turn).
#   [TURNS=100] [SHORT=10] [HOLD_MS=800] [SCREENS="1920x1080 3840x2160"] tools/terminal-turns.sh [build folder]
set -euo pipefail
build="${1:-build}"
run() { # screen, terminal size in characters, text, turns
  out="$(OSTREL_TEST_SCREEN="$1" OSTREL_QA_MEMORY_TERMINAL="$2" OSTREL_TERMINAL_TEXT="$3" \
    OSTREL_TERMINAL_TURNS="$4" OSTREL_TERMINAL_HOLD_MS="${HOLD_MS:-800}" QT_QPA_PLATFORM=offscreen \
    "$build/bin/app_tests" --gtest_also_run_disabled_tests \
    --gtest_filter='RealProgramQuickAnswers.DISABLED_ReleaseToRequestOfTurnsIntoOneTerminal' 2>&1)" || {
    echo "$out" | tail -40
    exit 1
  }
  if [ "${TURN:-0}" = 1 ]; then echo "$out" | grep -o 'terminal_turn .*'; fi
  echo "screen=$1 terminal=$2 $(echo "$out" | grep -o 'terminal_turns .*')"
}
run 1280x800 120x40 listing "${TURNS:-100}"
for screen in ${SCREENS:-1920x1080 3840x2160}; do
  # xterm's default font is 6 x 13 pixels.
  size="$(( ${screen%x*} / 6 - 2 ))x$(( ${screen#*x} / 13 - 2 ))"
  for text in empty full scrolling; do run "$screen" "$size" "$text" "${SHORT:-10}"; done
done
