#!/usr/bin/env bash
# Time and waiting go through the injected Clock (runtime/Clock.h) so tests can drive them.
# Fails, listing file:line, when code outside OstrelMac/runtime/ uses Qt timers, thread sleeps
# or the steady clock directly. Tests and benchmarks are not scanned.
# Usage: check-direct-time.sh REPO_ROOT
set -euo pipefail
root="${1:?usage: check-direct-time.sh REPO_ROOT}"
root="${root%/}"
pattern='\bQTimer\b|\bQThread::(sleep|msleep|usleep)\b|\bthis_thread::sleep_for\b|\bsteady_clock::now\b'

dirs=()
for d in OstrelMac OstrelBridge; do
  [ -d "$root/$d" ] && dirs+=("$root/$d")
done
[ "${#dirs[@]}" -eq 0 ] && exit 0

found=0
while IFS= read -r hit; do
  file="${hit%%:*}"
  rest="${hit#*:}"
  line="${rest%%:*}"
  text="${rest#*:}"
  case "$file" in "$root/OstrelMac/runtime/"*) continue ;; esac
  code="${text%%//*}" # a mention in a line comment is fine
  grep -qE "$pattern" <<<"$code" || continue
  echo "${file#"$root"/}:$line: ${text#"${text%%[![:space:]]*}"}"
  found=1
done < <(grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' --include='*.c' "$pattern" "${dirs[@]}" || true)

if [ "$found" -ne 0 ]; then
  echo "check-direct-time: use Clock (uptime/after/every/sleep) from runtime/Clock.h instead of the uses above" >&2
  exit 1
fi
