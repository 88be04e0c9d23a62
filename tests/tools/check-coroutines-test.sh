#!/usr/bin/env bash
# Runs tools/check-coroutines.sh over a small tree: it must name exactly the co_await operands that
# build a temporary and the coroutines that take a const or rvalue reference, and pass once they
# are gone.
set -euo pipefail
check="$(cd "$(dirname "$0")/../.." && pwd)/tools/check-coroutines.sh"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT

put() { mkdir -p "$(dirname "$tree/$1")"; printf '%s\n' "${@:2}" >"$tree/$1"; }

put OstrelMac/a/Bad.cpp \
  'QCoro::Task<void> one(Bridge& bridge) {' \
  '    co_await bridge.sendCommand(BrowserCommand{QStringLiteral("x")}, 30);' \
  '    const auto r = co_await bridge.send(u"initialize"_s);' \
  '    co_await queue.run([] { return 1; });' \
  '    co_await ContextGuard(alive)(task);' \
  '    co_await wait(std::optional<int>{});' \
  '}' \
  'QCoro::Task<int> two(const QString& name, Clock& clock) { co_return 1; }' \
  'auto three = [](QString&& text) -> QCoro::Task<void> { co_await std::move(t); };'
put OstrelMac/a/Good.cpp \
  '// co_await send(Command{}) in a comment, and "co_await f(X{})" in a string.' \
  'QCoro::Task<void> fine(Bridge& bridge, std::function<void(const QString&)> report, Clock& clock) {' \
  '    auto sent = bridge.sendCommand(BrowserCommand{QStringLiteral("x")}, 30);' \
  '    const auto r = co_await std::move(sent);' \
  '    co_await clock.sleep(std::chrono::milliseconds(200), token);' \
  '    const int n = (co_await std::move(count)) + int(2);' \
  '    const QString s = co_await std::move(text) ? QString() : QStringLiteral("no");' \
  '    co_await alive(run);' \
  '}' \
  'QCoro::Task<void> forwards(const QString& name) { return fine(name); }' \
  'QCoro::Task<void> wraps(const QString& name) {' \
  '    return spawn([name]() -> QCoro::Task<void> { co_await f(); });' \
  '}'

expected='OstrelMac/a/Bad.cpp:2
OstrelMac/a/Bad.cpp:3
OstrelMac/a/Bad.cpp:4
OstrelMac/a/Bad.cpp:5
OstrelMac/a/Bad.cpp:6
OstrelMac/a/Bad.cpp:8
OstrelMac/a/Bad.cpp:9'
if output="$(bash "$check" "$tree" 2>/dev/null)"; then
  echo "check-coroutines passed a tree with temporaries in co_await operands" >&2
  exit 1
fi
found="$(printf '%s\n' "$output" | cut -d: -f1,2 | sort -u)"
if [ "$found" != "$expected" ]; then
  printf 'expected:\n%s\nfound:\n%s\n' "$expected" "$output" >&2
  exit 1
fi
rm "$tree/OstrelMac/a/Bad.cpp"
bash "$check" "$tree"
