#!/usr/bin/env bash
# Builds an optimised tree with the benchmark helpers and runs every benchmark.
#   bash bench/run.sh [--runs N] [--idle SECONDS] [--out FILE] [--only PART ...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/deps.sh
command -v curl >/dev/null || { apt-get update -q && apt-get install -y -q curl; }
bdir=${BENCH_BUILD:-build-bench}
cmake -S . -B "$bdir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPRAVEL_BENCH=ON >/dev/null
ninja -C "$bdir" morvik-pravel pravel-twin download_bench spawn_bench standin_rustdesk pravel-net \
  $(ninja -C "$bdir" -t targets all | grep -oE "^(window_bench|bare_webkit)" | sort -u) \
  $(ninja -C "$bdir" -t targets all | grep -o '^pravel-ui' | head -1)
export BENCH_BUILD=$top/$bdir
echo "machine: $(nproc) cores, $(free -g | awk '/Mem:/{print $2}') GiB, $(uname -sr), $(date -u +%Y-%m-%d)"
# The window figures need a display; Xvfb gives one when there is none.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  xvfb-run -a -s "-screen 0 1280x1024x24" python3 bench/run.py "$@"
else
  python3 bench/run.py "$@"
fi
