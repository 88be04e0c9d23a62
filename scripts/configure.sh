#!/usr/bin/env bash
# The one configuration of the build tree, sourced by the run and test commands: the same cache
# variables and the same ccache folder, so whichever runs second builds only what changed.
# Expects `root` and `build` to be set by the script that sources it.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ostrel-ccache}"
# The normal, sanitizer and fuzz trees keep their own entries side by side.
if command -v ccache >/dev/null 2>&1; then ccache --max-size 30G >/dev/null; fi
# CI builds its tree once and removes it: line tables are enough for the stack traces it prints,
# and full debug information would make every object larger and slower to compile and link.
# Both are set each time, so a tree a CI run left behind gets full information back.
# The normal tree compiles each file alone, CI's as well as the run and test commands': what CI
# builds is what a new user builds, so a file that leans on a header another file of its unity
# batch happened to include fails CI too. Only the sanitizer and fuzz trees, which no user builds,
# compile in unity batches (cmake/OstrelUnity.cmake). Compiled alone, the normal tree costs about
# a third more compile time than in batches; checking every file alone beside a batched build
# would cost a second compile of every file.
# Full information is kept beside the objects (OSTREL_SPLIT_DWARF in CMakeLists.txt), not copied
# into every program: the tree takes about a third of the disk it would.
debug=-g
split=ON
if [ "${CI:-}" = true ]; then
  debug=-g1
  split=OFF
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_WERROR=ON -DOSTREL_UNITY=OFF \
  -DOSTREL_SPLIT_DWARF=$split \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 $debug -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 $debug -DNDEBUG" >/dev/null
