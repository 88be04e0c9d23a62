#!/usr/bin/env bash
# The run command: set-up, build, start the application.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${OSTREL_BUILD_DIR:-$root/build}"
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target OstrelMac
exec "$build/bin/OstrelMac" "$@"
