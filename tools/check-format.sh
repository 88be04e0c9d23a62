#!/usr/bin/env bash
# C++ sources follow .clang-format. Fails listing the files clang-format would change; fix them
# with `clang-format -i FILE...` (scripts/setup.sh installs clang-format).
# Usage: check-format.sh REPO_ROOT
set -euo pipefail
root="${1:?usage: check-format.sh REPO_ROOT}"
cd "$root"
if ! command -v clang-format >/dev/null; then
  echo "check-format: clang-format is not installed (bash scripts/setup.sh installs it)" >&2
  exit 1
fi

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' | while read -r f; do [ -f "$f" ] && echo "$f"; done)
else
  mapfile -t files < <(find OstrelMac tests bench -name '*.cpp' -o -name '*.h' 2>/dev/null)
fi
[ "${#files[@]}" -eq 0 ] && exit 0

# One run over every file; each place it would change is reported as "FILE:LINE:COL: warning".
mapfile -t unformatted < <(clang-format --dry-run "${files[@]}" 2>&1 |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: \(warning\|error\): .*/\1/p' | sort -u)

if [ "${#unformatted[@]}" -ne 0 ]; then
  printf '%s\n' "${unformatted[@]}"
  echo "check-format: ${#unformatted[@]} file(s) differ from .clang-format; run: clang-format -i FILE..." >&2
  exit 1
fi
