#!/usr/bin/env bash
# The one configuration of the build tree, sourced by the run and test commands: the same cache
# variables and the same ccache folder, so whichever runs second builds only what changed.
# Expects `root` and `build` to be set by the script that sources it.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ostrel-ccache}"
# The normal, sanitizer and fuzz trees keep their own entries side by side.
if command -v ccache >/dev/null 2>&1; then ccache --max-size 30G >/dev/null; fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_WERROR=ON >/dev/null
