#!/usr/bin/env bash
# Times the whole CI sequence (CI=true bash .ci/run) of the committed HEAD on a smaller machine:
# the run is held to 8 cores (taskset, so nproc and every -j say 8). The cold pass runs in a clean
# clone with an empty compiler cache; the warm pass in a clone in another folder, with the cache
# the cold pass filled. Each pass prints the time of every stage, its total and its cache hits.
# Usage: ci-time.sh [cold|warm|both, default both] [FOLDER]
#   FOLDER holds the clones, the logs and the cache (default: a new folder under /tmp). A cold
#   pass keeps it, so `ci-time.sh warm FOLDER` can follow later; `both` removes it at the end.
#   OSTREL_CI_CORES sets the cores (default 0-7); OSTREL_CI_COMMIT the commit (default HEAD), so
#   a warm pass can time the commit the cold pass filled the cache with.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
mode="${1:-both}"
cores="${OSTREL_CI_CORES:-0-7}"
case "$mode" in
  cold | both) work="${2:-$(mktemp -d /tmp/ostrel-ci-time.XXXXXX)}" ;;
  warm) work="${2:?ci-time.sh warm FOLDER: the folder a cold pass filled}" ;;
  *) echo "usage: ci-time.sh [cold|warm|both] [FOLDER]" >&2; exit 2 ;;
esac
commit="$(git -C "$root" rev-parse "${OSTREL_CI_COMMIT:-HEAD}")"
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
  echo "note: uncommitted changes are not timed; the clones check out $commit"
fi
# The cache is this measurement's own: the shared one is neither read nor emptied.
export CCACHE_DIR="$work/ccache"
mkdir -p "$CCACHE_DIR"

run_pass() {
  local name="$1" clone="$2"
  rm -rf "$clone"
  mkdir -p "$(dirname "$clone")"
  git clone -q --no-checkout "$root" "$clone"
  git -C "$clone" checkout -q --detach "$commit"
  ccache --zero-stats >/dev/null
  echo "== $name pass: $commit in $clone, cores $cores, $(uptime | sed 's/.*load/load/')"
  local start=$SECONDS status=0
  (cd "$clone" && CI=true taskset -c "$cores" bash .ci/run) >"$work/$name.log" 2>&1 || status=$?
  grep -E '^stage |tests passed|tests failed' "$work/$name.log" || true
  echo "$name total: $((SECONDS - start)) s ($(((SECONDS - start) / 60)) min), exit status $status"
  ccache --print-stats | awk -F'\t' '
    $1 == "direct_cache_hit" { d = $2 } $1 == "preprocessed_cache_hit" { p = $2 }
    $1 == "cache_miss" { m = $2 }
    END { printf "compiler cache: %d direct hits, %d preprocessed hits, %d misses\n", d, p, m }'
  echo "log: $work/$name.log"
  rm -rf "$clone"
  return "$status"
}

status=0
if [ "$mode" != warm ]; then
  rm -rf "${CCACHE_DIR:?}"/*
  run_pass cold "$work/cold/ostrel" || status=$?
fi
if [ "$mode" != cold ]; then
  run_pass warm "$work/warm/elsewhere/ostrel" || status=$?
fi
if [ "$mode" = both ]; then
  rm -rf "$work"
else
  echo "kept: $work ($(du -sh "$work" | cut -f1))"
fi
exit "$status"
