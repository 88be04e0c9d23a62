#!/usr/bin/env bash
# Fetches pinned copies of the coding agents the answer providers drive, for the tests labelled
# "real-agent" (never for the program itself, which uses the user's own install), into the cache
# folder the build reads (OSTREL_THIRD_PARTY_DIR, default .cache/third_party; never committed):
#   agents/bin/codex    npm @openai/codex, its native Linux program
#   agents/bin/claude   npm @anthropic-ai/claude-code, its native Linux program
# Installed without their install scripts (npm checks each package's integrity); the native
# programs ship inside the platform packages. Fetched once; a stamp names the pinned versions.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dest="${OSTREL_THIRD_PARTY_DIR:-$root/.cache/third_party}"

CODEX_VERSION="0.169.0"
CLAUDE_VERSION="2.1.358"
pins="codex@$CODEX_VERSION claude-code@$CLAUDE_VERSION"

case "$(uname -m)" in
  x86_64) arch=x64 triple=x86_64-unknown-linux-musl ;;
  aarch64) arch=arm64 triple=aarch64-unknown-linux-musl ;;
  *) echo "fetch: no agent programs for $(uname -m)" >&2; exit 1 ;;
esac

mkdir -p "$dest"
stamp="$dest/agents.stamp"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$pins" ] && [ -x "$dest/agents/bin/codex" ] && [ -x "$dest/agents/bin/claude" ]; then
  exit 0
fi

echo "fetch: @openai/codex@$CODEX_VERSION @anthropic-ai/claude-code@$CLAUDE_VERSION"
partial="$dest/agents.partial"
rm -rf "$partial"
mkdir -p "$partial/bin"
printf '{"name":"ostrel-agents","private":true}\n' >"$partial/package.json"
npm install --prefix "$partial" --ignore-scripts --no-audit --no-fund --no-save --silent \
  "@openai/codex@$CODEX_VERSION" "@anthropic-ai/claude-code@$CLAUDE_VERSION" \
  "@openai/codex-linux-$arch@npm:@openai/codex@$CODEX_VERSION-linux-$arch" \
  "@anthropic-ai/claude-code-linux-$arch@$CLAUDE_VERSION"

modules="$partial/node_modules"
codex="$(find "$modules/@openai/codex-linux-$arch" -path "*$triple*" -type f -name codex | head -n 1)"
claude="$(find "$modules/@anthropic-ai/claude-code-linux-$arch" -type f \( -name claude -o -name claude.exe \) | head -n 1)"
[ -n "$codex" ] || { echo "fetch: no codex program in @openai/codex-linux-$arch" >&2; exit 1; }
[ -n "$claude" ] || { echo "fetch: no claude program in @anthropic-ai/claude-code-linux-$arch" >&2; exit 1; }
chmod +x "$codex" "$claude"
ln -sf "../${codex#"$partial"/}" "$partial/bin/codex"
ln -sf "../${claude#"$partial"/}" "$partial/bin/claude"
"$partial/bin/codex" --version >/dev/null
"$partial/bin/claude" --version >/dev/null
rm -rf "$dest/agents"
mv "$partial" "$dest/agents"
printf '%s' "$pins" >"$stamp"
