#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each one.
#   scripts/fuzz.sh                    short run: a fixed number of inputs per target (the test command)
#   scripts/fuzz.sh 600                each target for 600 seconds, corpus kept in <build>/corpus
#   scripts/fuzz.sh 600 records url    only the named targets
#   FUZZ_LANES=2 scripts/fuzz.sh 600   the targets split over two lanes run side by side
# A target fails on a crash, a sanitizer report (leaks included), a broken
# property (the target aborts) or an input that runs longer than 10 s. The
# input that failed is kept as <build>/crash-* (or timeout-*, leak-*); <build>
# is $FUZZ_BUILD or build-fuzz.
# Each timed run ends with a line "fuzz NAME: N runs, E exec/s, corpus C inputs / B bytes".
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
secs=${1:-}
[ $# -gt 0 ] && shift
lanes=${FUZZ_LANES:-1}
# FUZZ_BUILD names an existing clang build configured with -DPRAVEL_FUZZ=ON
# (the test command reuses its sanitizer build); otherwise build-fuzz is made.
bdir=${FUZZ_BUILD:-build-fuzz}
if [ -z "${FUZZ_BUILD:-}" ]; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DPRAVEL_FUZZ=ON -DPRAVEL_SANITIZE=address -DPRAVEL_TESTS=OFF -DPRAVEL_UI=OFF >/dev/null
fi
all=$(ninja -C "$bdir" -t targets all | grep -o '^fuzz_[a-z_]*' | sort -u)
ninja -C "$bdir" -j "$(nproc)" $all
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for t in $all; do names+=("${t#fuzz_}"); done
fi

# Runs one target; prints its verdict; returns non-zero on failure.
run_one() {
  local name=$1 seeds=$top/fuzz/corpus/$1 log=$bdir/$1.log
  if [ ! -x "$bdir/fuzz/fuzz_$name" ]; then echo "fuzz $name: no such target"; return 1; fi
  if [ -n "$secs" ]; then
    local work=$bdir/corpus/$name
    mkdir -p "$work"
    if (cd "$bdir" && "fuzz/fuzz_$name" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
          -print_final_stats=1 "corpus/$name" "$seeds") >"$log" 2>&1; then
      local done_line runs eps files bytes
      done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1)
      runs=$(grep -E '^stat::number_of_executed_units:' "$log" | grep -oE '[0-9]+$')
      eps=$(grep -E '^stat::average_exec_per_sec:' "$log" | grep -oE '[0-9]+$')
      files=$(find "$work" -type f | wc -l)
      bytes=$(find "$work" -type f -printf '%s\n' | awk '{s+=$1} END {print s+0}')
      echo "fuzz $name: $runs runs, $eps exec/s, corpus $files inputs / $bytes bytes ($done_line)"
    else
      echo "fuzz $name: FAILED"; tail -n 40 "$log"; return 1
    fi
  else
    # libFuzzer adds new inputs to its first corpus directory: use a scratch copy.
    local work=$bdir/short/$name
    rm -rf "$work"; mkdir -p "$work"; cp -r "$seeds"/. "$work"/
    if (cd "$bdir" && "fuzz/fuzz_$name" -runs=20000 -timeout=10 -rss_limit_mb=2048 "short/$name") >"$log" 2>&1; then
      echo "fuzz $name: ok"
    else
      echo "fuzz $name: FAILED"; tail -n 40 "$log"; return 1
    fi
  fi
}

# Lane i runs every lanes-th target from the i-th on, one after another.
run_lane() {
  local lane=$1 i failed=0
  for ((i = lane; i < ${#names[@]}; i += lanes)); do
    run_one "${names[$i]}" || failed=$((failed + 1))
  done
  return "$failed"
}

failed=0
pids=()
for ((l = 0; l < lanes; l++)); do
  run_lane "$l" &
  pids+=($!)
done
for p in "${pids[@]}"; do
  wait "$p" || failed=$((failed + $?))
done
echo "$((${#names[@]} - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
