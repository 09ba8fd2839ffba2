#!/usr/bin/env bash
# Runs peer_bench against each design of the reference host's mutex, the
# builds one after another in each round, and prints the figures
# (bench/summarize-peer-runs.py). docs/benchmarks.md gives the figures and
# how they were taken.
#
#   bash bench/compare-mutex-designs.sh [--rounds N] [--load N] [--out DIR]
#       [--designs "first-running sleep running backoff"]
#       [--extra NAME=BUILD_DIR]...
#
# Builds peer_bench in build/mutex-<design> (the default preset with
# VELMARK_HOST_MUTEX_WAIT set; tools off), configured on first use. --load N runs N busy loops beside the
# benchmark for the whole comparison (at or above the core count makes a
# loaded machine). --extra adds another build's peer_bench (for example the
# default preset of an earlier commit) as a design of that name.
# Each run: --benchmark_repetitions=5, unpinned; `uptime` before and after is
# written into the run's file.
set -euo pipefail

cd "$(dirname "$0")/.."
rounds=3
load=0
out=build/mutex-compare
designs="first-running sleep running backoff"
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds="$2"; shift 2 ;;
    --load) load="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --designs) designs="$2"; shift 2 ;;
    --extra) extra+=("$2"); shift 2 ;;
    *) echo "compare-mutex-designs: unknown argument $1" >&2; exit 2 ;;
  esac
done
jobs="${VELMARK_JOBS:-4}"

declare -A bench
for design in $designs; do
  dir="build/mutex-$design"
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake --preset default -B "$dir" -DVELMARK_HOST_MUTEX_WAIT="$design" -DVELMARK_BUILD_TOOLS=OFF >/dev/null
  fi
  cmake --build "$dir" --parallel "$jobs" --target peer_bench >/dev/null
  bench[$design]="$dir/bin/peer_bench"
done
for named in "${extra[@]}"; do
  name="${named%%=*}"
  bench[$name]="${named#*=}/bin/peer_bench"
  designs="$designs $name"
done

loaders=()
stop_load() {
  for pid in "${loaders[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_load EXIT
for _ in $(seq "$load"); do
  sh -c 'while :; do :; done' &
  loaders+=("$!")
done

mkdir -p "$out"
for round in $(seq "$rounds"); do
  for design in $designs; do
    file="$out/$design-$round.txt"
    {
      echo "uptime before: $(uptime)"
      "${bench[$design]}" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>&1
      echo "uptime after: $(uptime)"
    } >"$file"
    echo "compare-mutex-designs: $file ($(tail -n 1 "$file" | sed 's/.*load average/load average/'))"
  done
done
stop_load
python3 bench/summarize-peer-runs.py "$out"/*.txt
