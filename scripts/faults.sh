#!/usr/bin/env bash
# The whole fault matrix: every K of every kind of call and scope, not only the
# teardown's K and a spread of the rest as the test command runs them.
#   scripts/faults.sh [tree]            every kind (tree: an existing build, default build)
#   scripts/faults.sh [tree] open_settings rename_breadcrumb   only those kinds
# Linux only (the injector is an LD_PRELOAD library). Each kind prints one line
# "faults KIND: N calls (teardown from T), C cases: ..." and fails on any case
# in which the user's settings did not come back or a failure was reported as
# success. Takes hours: about five seconds a case.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
tree=${1:-build}
[ $# -gt 0 ] && shift
if [ ! -f "$tree/build.ninja" ]; then
  . "$top/scripts/ccache.env" 2>/dev/null || true
  cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
ninja -C "$tree" test_faults pravel-twin pravel-faults
filter='Kinds/*'
if [ $# -gt 0 ]; then
  filter=$(printf 'Kinds/*%s:' "$@")
  filter=${filter%:}
fi
PRAVEL_FAULTS=all "$tree/tests/test_faults" --gtest_filter="$filter"
