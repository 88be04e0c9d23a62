#!/usr/bin/env bash
# The widget gallery renders a few scenes into a fresh folder: each a non-empty PNG, plus the
# contact sheet; an unknown pattern fails.
# Usage: gallery-smoke.sh PATH_TO_OSTREL_GALLERY
set -euo pipefail
gallery="${1:?usage: gallery-smoke.sh OSTREL_GALLERY}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

scenes=(recording.activity.levels processing.classic.dictation-target error-hint.session-expired)
only="$(IFS=,; echo "${scenes[*]}")"
"$gallery" "$out" --only "$only" --scale 2 >/dev/null

for scene in "${scenes[@]}"; do
  file="$out/$scene.png"
  [ -s "$file" ] || { echo "no $file" >&2; exit 1; }
  [ "$(head -c 8 "$file" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || { echo "$file is no PNG" >&2; exit 1; }
done
[ "$(find "$out" -name '*.png' | wc -l)" -eq "${#scenes[@]}" ] || { echo "other scenes were rendered" >&2; exit 1; }
grep -q 'error-hint.session-expired.png' "$out/index.html" || { echo "index.html misses a scene" >&2; exit 1; }

if "$gallery" "$out/none" --only 'no-such-scene*' >/dev/null 2>&1; then
  echo "a pattern matching nothing did not fail" >&2
  exit 1
fi
