#!/usr/bin/env bash
# A tree built with OSTREL_SPLIT_DWARF: a program holds only the skeleton of its full debug
# information and an index of it, and gdb still finds the rest beside the objects, from any
# working directory (the locals of a function, a library function's lines), and the sources
# from the source root and the build tree.
#   split-debug-info.sh SOURCE_ROOT BUILD_DIR PROGRAM
# PROGRAM is tests/helpers/SerialQueueAfterApplication.cpp's, which calls into the runtime library.
set -euo pipefail
root="$1" build="$2" program="$3"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Full information in the program shows as compile units of their own; a skeleton only names
# its .dwo file.
units="$(readelf --debug-dump=info "$program" 2>/dev/null | grep -m 20 -E 'DW_TAG_(compile|skeleton)_unit|DW_AT_dwo_name' || true)"
grep -q DW_AT_dwo_name <<<"$units" || fail "$program holds its full debug information: $(head -3 <<<"$units")"
sections="$(readelf -S -W "$program")"
grep -q ' \.gdb_index ' <<<"$sections" || fail "$program has no .gdb_index"

if ! command -v gdb >/dev/null 2>&1; then
  echo "gdb is not installed: the look-ups are not checked"
  exit 77
fi
elsewhere="$(mktemp -d)"
trap 'rm -rf "$elsewhere"' EXIT
# gdb_in DIR COMMAND...: gdb's answers to COMMANDs about PROGRAM, started in DIR.
gdb_in() {
  local dir="$1" args=()
  shift
  for command in "$@"; do args+=(-ex "$command"); done
  (cd "$dir" && gdb -batch -nx "${args[@]}" "$program" </dev/null 2>&1)
}

# A line of the library function and its locals, and main's locals.
line="$(grep -n 'std::lock_guard one(ending_->finishing);' "$root/OstrelMac/runtime/SerialQueue.cpp" | cut -d: -f1)"
[ -n "$line" ] || fail "the line looked for is no longer in OstrelMac/runtime/SerialQueue.cpp"
out="$(gdb_in "$elsewhere" 'info scope main' 'info scope ostrel::SerialQueue::finishUntil' "info line SerialQueue.cpp:$line")"
[[ "$out" == *"Symbol finished is "* ]] || fail "gdb started elsewhere found no locals of main: $out"
[[ "$out" == *"Symbol one is "* ]] || fail "gdb started elsewhere found no locals of the runtime library: $out"
[[ "$out" == *"Line $line of \""*"OstrelMac/runtime/SerialQueue.cpp\" "*"at address"* ]] ||
  fail "gdb started elsewhere found no lines of the runtime library: $out"
grep -q 'warning' <<<"$out" && fail "gdb warned: $out"

for dir in "$root" "$build"; do
  out="$(gdb_in "$dir" 'list main')"
  [[ "$out" == *"int main(int argc, char** argv) {"* ]] || fail "gdb started in $dir did not list main: $out"
done
echo "split debug information: found"
