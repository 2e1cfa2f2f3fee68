#!/usr/bin/env bash
# The build's check of PRAVEL_VERSION (cmake/debian_version.cmake) against
# dpkg's own, over versions valid and not: they must agree on every one, and
# each must come out as the table says.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
failures=0
while IFS='|' read -r want version; do
  [ -n "$want" ] || continue
  if cmake -DVERSION="$version" -P "$top/cmake/debian_version.cmake" >/dev/null 2>&1; then ours=valid; else ours=invalid; fi
  if dpkg --validate-version -- "$version" >/dev/null 2>&1; then dpkgs=valid; else dpkgs=invalid; fi
  if [ "$ours" != "$want" ] || [ "$dpkgs" != "$want" ]; then
    echo "FAIL: '$version': the build says $ours, dpkg says $dpkgs, the table says $want"
    failures=$((failures + 1))
  fi
done <<'TABLE'
valid|0.1.1
valid|1:0.1.1
valid|0.1.1-2
valid|0.1-rc1-1
valid|0.1.1~rc1
valid|0.1.1+acme.2
valid|12:3.0-1ubuntu1~22.04
invalid|
invalid|v0.1.1
invalid|0.1.1-
invalid|0.1_1
invalid|a:0.1
invalid|:0.1
invalid|1::2
invalid|0.1 1
invalid|0.1-1:2
invalid|0.1-a_b
TABLE
[ "$failures" -eq 0 ] && echo "all versions judged alike" || exit 1
