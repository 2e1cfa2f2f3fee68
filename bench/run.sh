#!/usr/bin/env bash
# Builds an optimised tree with the benchmark helpers and runs every benchmark.
#   bash bench/run.sh [--runs N] [--idle SECONDS] [--out FILE]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/deps.sh
command -v curl >/dev/null || { apt-get update -q && apt-get install -y -q curl; }
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPRAVEL_BENCH=ON >/dev/null
ninja -C build-bench morvik-pravel pravel-twin download_bench standin_rustdesk pravel-net \
  $(ninja -C build-bench -t targets all | grep -o '^pravel-ui' | head -1)
echo "machine: $(nproc) cores, $(free -g | awk '/Mem:/{print $2}') GiB, $(uname -sr), $(date -u +%Y-%m-%d)"
python3 bench/run.py "$@"
