#!/usr/bin/env bash
# Runs tools/check-layers.sh over a small tree: it must name exactly the includes that go against
# the library order (read from CMakeLists.txt, continuation lines and comments included), and
# pass once they are gone.
set -euo pipefail
check="$(cd "$(dirname "$0")/../.." && pwd)/tools/check-layers.sh"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT

put() { mkdir -p "$(dirname "$tree/$1")"; printf '%s\n' "${@:2}" >"$tree/$1"; }

put CMakeLists.txt \
  'ostrel_library(low DEPS Qt6::Core)' \
  '# ostrel_library(ghost DEPS ostrel_top)' \
  'ostrel_library(mid  DEPS ostrel_low Qt6::Network # the network' \
  '                    QCoro6::Core)' \
  'ostrel_library(top DEPS ostrel_mid)' \
  'ostrel_library(side DEPS ostrel_low)'
put OstrelMac/main.cpp '#include "top/C.h"' '#include "side/E.h"'
put OstrelMac/low/A.h '#include <QString>' '#include "low/sub/A2.h"' '#include "mid/B.h"'
put OstrelMac/low/sub/A2.h '#include "A.h"'
put OstrelMac/mid/B.h '#include "low/A.h"' '  #  include <side/E.h>'
put OstrelMac/top/C.cpp '#include "low/A.h"' '#include "mid/B.h"' '#include "QCoro/QCoroTask"'
put OstrelMac/side/E.h '#include "low/A.h"'
put OstrelMac/stray/D.h '#include "low/A.h"'
put tests/low/LowTest.cpp '#include "low/A.h"' '#include "support/mid/MidSupport.h"'
put tests/top/TopTest.cpp '#include "support/low/LowSupport.h"' '#include "support/mid/MidSupport.h"' '#include "side/E.h"'
put tests/support/low/LowSupport.h '#include "mid/B.h"'
put tests/support/mid/MidSupport.h '#include "support/low/LowSupport.h"' '#include "low/A.h"'
put tests/support/Loose.h '#include "low/A.h"'
put tests/fuzz/FuzzE.cpp '#include "side/E.h"' '#include "support/top/Anything.h"'
put bench/BenchE.cpp '#include "side/E.h"'

expected='OstrelMac/low/A.h:3
OstrelMac/mid/B.h:2
OstrelMac/stray/D.h
tests/low/LowTest.cpp:2
tests/support/Loose.h
tests/support/low/LowSupport.h:1
tests/top/TopTest.cpp:3'

status=0
out="$(bash "$check" "$tree" 2>/dev/null)" || status=$?
got="$(sed -E 's/^([^:]*(:[0-9]+)?):.*/\1/' <<<"$out" | sort)"
if [ "$status" -eq 0 ] || [ "$got" != "$expected" ]; then
  echo "expected a failure naming:"; echo "$expected"
  echo "got (status $status):"; echo "$out"
  exit 1
fi

# Mended: the check passes.
put OstrelMac/low/A.h '#include <QString>'
put OstrelMac/mid/B.h '#include "low/A.h"'
rm -r "$tree/OstrelMac/stray" "$tree/tests/support/Loose.h"
put tests/low/LowTest.cpp '#include "support/low/LowSupport.h"'
put tests/support/low/LowSupport.h '#include "low/A.h"'
put tests/top/TopTest.cpp '#include "support/mid/MidSupport.h"'
if ! out="$(bash "$check" "$tree" 2>&1)"; then
  echo "a tree that keeps the order failed:"; echo "$out"
  exit 1
fi
echo "check-layers behaves"
