#!/usr/bin/env bash
# Runs the benchmarks behind the engine's speed goals in one go, each beside its reference, on
# one pinned core of the optimised benchmark build: track loads against the ffmpeg command, the
# four key-locked decks and the idle graph, the full instrument set, and the bpm range query at
# 100k and 1M tracks against the best direct plan. Each line carries its goal and whether it is
# met. Usage: scripts/perf-goals.sh [core] (default: the last core).
set -euo pipefail
cd "$(dirname "$0")/.."
BENCH_DIR=${BENCH_DIR:-build/bench}
CORE=${1:-$(($(nproc) - 1))}
if [ ! -f "$BENCH_DIR/build.ninja" ]; then
  cmake -S . -B "$BENCH_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVREL_TESTS=OFF -DKAVREL_BENCH=ON
fi
cmake --build "$BENCH_DIR" -j "$(nproc)" --target audio_decode_bench graph_render_bench instruments_bench crate_db_bench
run() {
  local program=$1 filter=$2
  shift 2
  taskset -c "$CORE" "$BENCH_DIR/bench/$program" --benchmark_filter="$filter" "$@" 2>/dev/null | grep -E '^BM_'
}
echo "# speed goals on core $CORE, $(date -u +%Y-%m-%dT%H:%MZ)"
run audio_decode_bench 'BM_LoadAgainstFfmpeg'
run graph_render_bench 'FourDecks|Idle.*/1/' --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
run instruments_bench 'FullInstrumentSetBlock/4$' --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
run crate_db_bench '(CrateRangeQuery|DirectRangeBestPlan)/(100000|1000000)/0$'
