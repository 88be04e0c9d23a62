#!/usr/bin/env bash
# The run command: set-up, build, start the application.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${OSTREL_BUILD_DIR:-$root/build}"
bash "$root/scripts/setup.sh"
source "$root/scripts/configure.sh"
cmake --build "$build" -j "$(nproc)" --target OstrelMac OstrelBridge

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
# The browser extension reaches the application through OstrelBridge, which Chrome and Chromium
# start as a native-messaging host named in a manifest of their per-user hosts folders. The
# manifest lets only the extension whose id is set in the settings ("settings.chromeExtensionId").
config_home="${XDG_CONFIG_HOME:-$HOME/.config}"
extension_id=""
if command -v python3 >/dev/null && [ -f "$config_home/Ostrel/defaults.json" ]; then
  extension_id="$(python3 - "$config_home/Ostrel/defaults.json" <<'READ' || true
import json, sys
try:
    value = json.load(open(sys.argv[1])).get("settings.chromeExtensionId", {}).get("string", "")
except Exception:
    value = ""
print(value.strip().lower())
READ
)"
fi
if [[ "$extension_id" =~ ^[a-z0-9_-]+$ ]]; then
  for browser in google-chrome chromium; do
    hosts="$config_home/$browser/NativeMessagingHosts"
    mkdir -p "$hosts"
    cat >"$hosts/com.ostrel.bridge.json" <<MANIFEST
{
  "name": "com.ostrel.bridge",
  "description": "Ostrel browser bridge",
  "path": "$(printf '%s' "$build/bin/OstrelBridge" | sed -e 's/[\\"]/\\&/g')",
  "type": "stdio",
  "allowed_origins": ["chrome-extension://$extension_id/"]
}
MANIFEST
  done
else
  echo "run: no browser extension id in the settings yet, so the browser bridge was not installed for Chrome" >&2
fi
exec "$program" "$@"
