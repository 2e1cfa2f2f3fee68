#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each one.
#   scripts/fuzz.sh                 short run: a fixed number of inputs per target (used by the tests)
#   scripts/fuzz.sh 600             each target for 600 seconds, corpus kept in build-fuzz/corpus
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
secs=${1:-}
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DPRAVEL_FUZZ=ON -DPRAVEL_SANITIZE=address -DPRAVEL_TESTS=OFF -DPRAVEL_UI=OFF >/dev/null
ninja -C build-fuzz -j "$(nproc)" $(ninja -C build-fuzz -t targets all | grep -o '^fuzz_[a-z_]*' | sort -u)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
failed=0 ran=0
for bin in build-fuzz/fuzz/fuzz_*; do
  name=${bin##*/fuzz_}
  seeds=fuzz/corpus/$name
  if [ -n "$secs" ]; then
    work=build-fuzz/corpus/$name
    mkdir -p "$work"
    "$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 "$work" "$seeds" 2>&1 | tail -n 3 || failed=$((failed+1))
  else
    # libFuzzer adds new inputs to its first corpus directory: use a scratch copy.
    work=build-fuzz/short/$name
    rm -rf "$work"; mkdir -p "$work"; cp -r "$seeds"/. "$work"/
    if "$bin" -runs=20000 -timeout=10 -rss_limit_mb=2048 "$work" >"build-fuzz/$name.log" 2>&1; then
      echo "fuzz $name: ok"
    else
      echo "fuzz $name: FAILED"; tail -n 30 "build-fuzz/$name.log"; failed=$((failed+1))
    fi
  fi
  ran=$((ran+1))
done
echo "$((ran-failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
