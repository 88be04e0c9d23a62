#!/usr/bin/env bash
# Builds the fuzz targets (clang + libFuzzer, the "fuzz" preset, in build-fuzz/) and runs each one
# for a while on its seed corpus in tests/fuzz/<name>.corpus/. New inputs go to a scratch folder,
# never into the committed corpus. A crash, hang or broken invariant fails the run and leaves the
# input that caused it in build-fuzz/findings/.
# Usage: fuzz.sh [SECONDS per target, default 20] [NAME...]   (OSTREL_JOBS limits the parallelism)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-20}"
shift || true
jobs="${OSTREL_JOBS:-$(nproc)}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ostrel-ccache}"

cd "$root"
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for src in tests/fuzz/*.cpp; do names+=("$(basename "$src" .cpp)"); done
fi

# OSTREL_FUZZ_BUILT=1: the test command has built every target already.
if [ "${OSTREL_FUZZ_BUILT:-}" != 1 ]; then
  start=$SECONDS
  cmake --preset fuzz >/dev/null
  # Only the fuzz targets and the libraries they link.
  targets=()
  for name in "${names[@]}"; do targets+=("fuzz_$name"); done
  cmake --build --preset fuzz -j "$jobs" --target "${targets[@]}"
  echo "stage fuzz build: $((SECONDS - start)) s"
fi
start=$SECONDS
findings="$root/build-fuzz/findings"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$findings"

run() {
  local name="$1"
  mkdir -p "$scratch/$name"
  if "$root/build-fuzz/bin/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$findings/$name-" -print_final_stats=1 \
       "$scratch/$name" "$root/tests/fuzz/$name.corpus" >"$scratch/$name.log" 2>&1; then
    echo "fuzz $name: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$scratch/$name.log" | grep -o '[0-9]*$') runs, no finding"
  else
    echo "fuzz $name: FAILED"
    tail -n 40 "$scratch/$name.log"
    return 1
  fi
}
export -f run
export root seconds findings scratch
printf '%s\n' "${names[@]}" | xargs -P "$jobs" -I{} bash -c 'run "$@"' _ {}
echo "stage fuzz run: $((SECONDS - start)) s"
