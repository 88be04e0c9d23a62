#!/usr/bin/env bash
# The test command: set-up, configure, build, run every test, then the project checks.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${OSTREL_BUILD_DIR:-$root/build}"
jobs="$(nproc)"

bash "$root/scripts/setup.sh"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ostrel-ccache}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"

export QT_QPA_PLATFORM=offscreen
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 180)

for check in "$root"/tools/check-*.sh; do
  [ -e "$check" ] || continue
  bash "$check" "$root"
done
echo "checks passed"
