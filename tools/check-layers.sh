#!/usr/bin/env bash
# Includes follow the library order the build uses. Each OstrelMac/<folder> is one library, and
# the ostrel_library(<folder> DEPS ...) lines of CMakeLists.txt say which libraries it builds on;
# a file may include its own folder and those below it (directly or through other libraries).
# Tests follow the same order: tests/<folder>/ and tests/support/<folder>/ see what <folder>
# sees, and the support folders of those libraries. Files at the root of OstrelMac/ (the
# program's entry), bench/ and test folders that are no library's (tools, fuzzing) may include
# every library. Fails, listing file:line, for each include against the order, and for source
# folders that belong to no library.
# Usage: check-layers.sh REPO_ROOT
set -euo pipefail
root="${1:?usage: check-layers.sh REPO_ROOT}"
root="${root%/}"
cmake_file="$root/CMakeLists.txt"
[ -f "$cmake_file" ] || { echo "check-layers: no $cmake_file" >&2; exit 1; }

# "name dep dep ..." for every ostrel_library(...) call, continuation lines joined, comments dropped.
declare -A deps=()
while read -r name rest; do
  [ -n "$name" ] || continue
  list=""
  for token in $rest; do
    case "$token" in ostrel_*) list+=" ${token#ostrel_}" ;; esac
  done
  deps[$name]="$list"
done < <(awk '
  { sub(/#.*/, "") }
  !open && /(^|[^A-Za-z0-9_])ostrel_library[ \t]*\(/ { open = 1; text = "" }
  open {
    text = text " " $0
    if (index($0, ")")) {
      open = 0
      sub(/.*ostrel_library[ \t]*\(/, "", text)
      sub(/\).*/, "", text)
      print text
    }
  }' "$cmake_file")

if [ "${#deps[@]}" -eq 0 ]; then
  echo "check-layers: no ostrel_library(...) lines in $cmake_file" >&2
  exit 1
fi

# Every library a library may include: itself and everything below it.
declare -A below=()
closure() {
  local name="$1" result=" $1 " queue dep
  queue="${deps[$1]:-}"
  while [ -n "${queue// /}" ]; do
    read -r dep queue <<<"$queue"
    case "$result" in *" $dep "*) continue ;; esac
    result+="$dep "
    queue+=" ${deps[$dep]:-}"
  done
  below[$name]="$result"
}
for name in "${!deps[@]}"; do closure "$name"; done
all=" ${!deps[*]} "

# Names a quoted or angle include can start with that are ours: the source folders.
declare -A ours=()
for d in "$root"/OstrelMac/*/; do
  [ -d "$d" ] || continue
  d="${d%/}"
  ours[${d##*/}]=1
done
for name in "${!deps[@]}"; do ours[$name]=1; done

found=0
report() {
  echo "$1"
  found=1
}

# context FILE: sets label, allowed and support (the folders and support folders FILE may
# include, space-delimited) or reports why FILE has no place and returns 1.
context() {
  local rel folder sub layer
  support=" "
  case "$1" in
    OstrelMac/*/*)
      rel="${1#OstrelMac/}"
      folder="${rel%%/*}"
      if [ -z "${deps[$folder]+set}" ]; then
        report "$1: folder $folder is no library's (add ostrel_library($folder DEPS ...) or move the file)"
        return 1
      fi
      label="$folder" allowed="${below[$folder]}" ;;
    OstrelMac/*) label="the program" allowed="$all" ;;
    tests/support/agents/*)
      # Stand-in agent programs the bridge tests start as children; no library of their own.
      label="tests/support/agents" allowed="$all" support="$all" ;;
    tests/support/*/*)
      sub="${1#tests/support/}"
      layer="${sub%%/*}"
      if [ -z "${deps[$layer]+set}" ]; then
        report "$1: tests/support/$layer is no library's support folder"
        return 1
      fi
      label="tests/support/$layer" allowed="${below[$layer]}" support="${below[$layer]}" ;;
    tests/support/*)
      report "$1: support code belongs in tests/support/<library>/"
      return 1 ;;
    tests/*/*)
      rel="${1#tests/}"
      folder="${rel%%/*}"
      label="tests/$folder"
      if [ -n "${deps[$folder]+set}" ]; then
        allowed="${below[$folder]}" support="${below[$folder]}"
      else
        allowed="$all" support="$all"
      fi ;;
    *) label="$1" allowed="$all" support="$all" ;;
  esac
}

include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^">]*)[">]'
while IFS= read -r file; do
  file="${file#"$root"/}"
  context "$file" || continue
  while IFS=: read -r line text; do
    [[ "$text" =~ $include_re ]] || continue
    target="${BASH_REMATCH[1]}"
    case "$target" in */*) ;; *) continue ;; esac
    first="${target%%/*}"
    rest="${target#*/}"
    if [ "$first" = support ]; then
      case "$rest" in
        */*) layer="${rest%%/*}" ;;
        *) report "$file:$line: includes $target, which is in no library's support folder"; continue ;;
      esac
      case "$support" in
        *" $layer "*) ;;
        *) report "$file:$line: includes $target, but $label does not build on $layer" ;;
      esac
      continue
    fi
    [ -n "${ours[$first]:-}" ] || continue
    case "$allowed" in
      *" $first "*) ;;
      *) report "$file:$line: includes $target, but $label does not build on $first" ;;
    esac
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$root/$file" || true)
done < <(find "$root/OstrelMac" "$root/tests" "$root/bench" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' -o -name '*.c' \) 2>/dev/null | sort)

if [ "$found" -ne 0 ]; then
  echo "check-layers: a file may include only its own library's folder and those the library depends on in CMakeLists.txt" >&2
  exit 1
fi
