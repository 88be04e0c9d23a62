#!/usr/bin/env bash
# The run command: set-up, build, start the application.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${OSTREL_BUILD_DIR:-$root/build}"
bash "$root/scripts/setup.sh"
source "$root/scripts/configure.sh"
cmake --build "$build" -j "$(nproc)" --target OstrelMac

# ostrel:// addresses open in this program: a desktop entry for the scheme in the user's
# applications folder (the program's path quoted as desktop entries want it).
program="$build/bin/OstrelMac"
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
quoted="$(printf '%s' "$program" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g')"
cat >"$apps/ostrel.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Ostrel
Exec="$quoted" %u
Terminal=false
NoDisplay=true
MimeType=x-scheme-handler/ostrel;
ENTRY
if ! command -v xdg-mime >/dev/null; then
  echo "run: xdg-mime (xdg-utils) is missing, so ostrel:// addresses were not registered to open here" >&2
elif ! xdg-mime default ostrel.desktop x-scheme-handler/ostrel; then
  echo "run: xdg-mime could not register ostrel:// addresses to open here" >&2
fi
exec "$program" "$@"
