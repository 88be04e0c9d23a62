#!/usr/bin/env bash
# Every scene of the widget gallery, in English and in Chinese, shows its texts whole (no label,
# button or wrapped text smaller than its text needs) and names hotkeys by the keyboard's names,
# never by a stored key glyph.
# Usage: gallery-texts.sh PATH_TO_OSTREL_GALLERY [LANGUAGE...]   (default: en zh-Hans)
set -euo pipefail
gallery="${1:?usage: gallery-texts.sh OSTREL_GALLERY [LANGUAGE...]}"
shift
languages=("$@")
[ ${#languages[@]} -gt 0 ] || languages=(en zh-Hans)
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

status=0
for language in "${languages[@]}"; do
  if ! "$gallery" "$out/$language" --language "$language" --check-texts >/dev/null 2>"$out/$language.err"; then
    grep '^ostrel_gallery: ' "$out/$language.err" | sed "s/^/[$language] /" >&2
    status=1
  fi
done
exit $status
