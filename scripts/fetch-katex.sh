#!/usr/bin/env bash
# Fetches the formula typesetter into the cache folder the build reads (OSTREL_THIRD_PARTY_DIR,
# default .cache/third_party in the source tree; never committed):
#   katex/katex.min.js, katex/katex.min.css, katex/fonts/   (npm katex, its dist folder)
# Fetched once; a stamp naming the pinned version marks it done, so a second run does nothing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dest="${OSTREL_THIRD_PARTY_DIR:-$root/.cache/third_party}"

KATEX_VERSION="0.16.22"

mkdir -p "$dest"
stamp="$dest/katex.stamp"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$KATEX_VERSION" ] && [ -f "$dest/katex/katex.min.js" ]; then
  exit 0
fi

echo "fetch: katex@$KATEX_VERSION"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && npm pack --silent "katex@$KATEX_VERSION" >/dev/null)
tar -xzf "$scratch/katex-$KATEX_VERSION.tgz" -C "$scratch" package/dist package/LICENSE
for piece in katex.min.js katex.min.css fonts; do
  [ -e "$scratch/package/dist/$piece" ] || { echo "fetch: no $piece in katex@$KATEX_VERSION" >&2; exit 1; }
done
rm -rf "$dest/katex.partial"
mkdir -p "$dest/katex.partial"
cp -f "$scratch/package/dist/katex.min.js" "$scratch/package/dist/katex.min.css" "$dest/katex.partial/"
cp -rf "$scratch/package/dist/fonts" "$dest/katex.partial/"
cp -f "$scratch/package/LICENSE" "$dest/katex.partial/"
rm -rf "$dest/katex"
mv "$dest/katex.partial" "$dest/katex"
printf '%s' "$KATEX_VERSION" >"$stamp"
