#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each one.
#   scripts/fuzz.sh                 short run: a fixed number of inputs per target (used by the tests)
#   scripts/fuzz.sh 600             each target for 600 seconds, corpus kept in build-fuzz/corpus
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
secs=${1:-}
# FUZZ_BUILD names an existing clang build configured with -DPRAVEL_FUZZ=ON
# (the test command reuses its sanitizer build); otherwise build-fuzz is made.
bdir=${FUZZ_BUILD:-build-fuzz}
if [ -z "${FUZZ_BUILD:-}" ]; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DPRAVEL_FUZZ=ON -DPRAVEL_SANITIZE=address -DPRAVEL_TESTS=OFF -DPRAVEL_UI=OFF >/dev/null
fi
ninja -C "$bdir" -j "$(nproc)" $(ninja -C "$bdir" -t targets all | grep -o '^fuzz_[a-z_]*' | sort -u)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
failed=0 ran=0
for bin in "$bdir"/fuzz/fuzz_*; do
  name=${bin##*/fuzz_}
  seeds=fuzz/corpus/$name
  if [ -n "$secs" ]; then
    work=$bdir/corpus/$name
    mkdir -p "$work"
    "$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 "$work" "$seeds" 2>&1 | tail -n 3 || failed=$((failed+1))
  else
    # libFuzzer adds new inputs to its first corpus directory: use a scratch copy.
    work=$bdir/short/$name
    rm -rf "$work"; mkdir -p "$work"; cp -r "$seeds"/. "$work"/
    if "$bin" -runs=20000 -timeout=10 -rss_limit_mb=2048 "$work" >"$bdir/$name.log" 2>&1; then
      echo "fuzz $name: ok"
    else
      echo "fuzz $name: FAILED"; tail -n 30 "$bdir/$name.log"; failed=$((failed+1))
    fi
  fi
  ran=$((ran+1))
done
echo "$((ran-failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
