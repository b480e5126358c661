#!/usr/bin/env bash
# The booth with a big library, four decks loaded and two playing: the processor time of one build
# beside another's, started in turn on the same screen, JACK server and cores (bench/
# playing_booth_walk.py says how). A benchmark, not a test: run it on optimised builds when the
# machine is quiet, and read the ratios more than the times.
#   scripts/playing-booth-walk.sh BUILD_DIR [BASELINE_BUILD_DIR [WORK_DIR]]
# Without a baseline the build runs once alone.
# Each BUILD_DIR holds bin/KavrelDJ and bin/kavrel-account-service; the fixture maker comes from
# the benchmark build (BENCH_DIR, default build/bench, built here when missing).
# PLAYING_BOOTH_PAIRS (default 4), PLAYING_BOOTH_SECONDS (default 20), PLAYING_BOOTH_CPUS (e.g.
# 12,13: both builds pinned there), PLAYING_BOOTH_PERF=DIR (a profile of each build's UI thread),
# PLAYING_BOOTH_NOTICE=1 (a failed load on deck C before its song, so that a load's notice is
# posted), PLAYING_BOOTH_PROBES_A / _B (perf probe events on each build's library, counted per
# second outside the measurement: how often a frame paints what), PLAYING_BOOTH_CALLGRIND=DIR
# (each build under callgrind: the instructions of the UI thread and of the process a displayed
# frame instead of the processor time, with a profile per thread in DIR; PLAYING_BOOTH_SECONDS of
# 60 give some ten frames), BIG_LIBRARY_TRACKS (default 100000).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?a build folder}
baseline=${2:-}
work=${3:-$build/playing_booth_walk}
bench=${BENCH_DIR:-build/bench}
for b in "$build" ${baseline:+"$baseline"}; do
  if [[ ! -x "$b/bin/KavrelDJ" || ! -x "$b/bin/kavrel-account-service" ]]; then
    echo "playing-booth-walk: no $b/bin/KavrelDJ or kavrel-account-service (cmake --build $b --target KavrelDJ kavrel-account-service)" >&2
    exit 1
  fi
done
if [[ ! -f "$bench/build.ninja" ]]; then
  cmake -S . -B "$bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVREL_TESTS=OFF -DKAVREL_BENCH=ON
fi
cmake --build "$bench" -j "${PERF_JOBS:-3}" --target big_library_fixture
export BIG_LIBRARY_FIXTURE=$(realpath "$bench/bin/big_library_fixture")
export BIG_LIBRARY_TRACKS=${BIG_LIBRARY_TRACKS:-100000}
[[ -n "$baseline" ]] && export PLAYING_BOOTH_BASELINE=$(realpath "$baseline/bin/KavrelDJ")
[[ -n "${PLAYING_BOOTH_PERF:-}" ]] && mkdir -p "$PLAYING_BOOTH_PERF" && export PLAYING_BOOTH_PERF=$(realpath "$PLAYING_BOOTH_PERF")
[[ -n "${PLAYING_BOOTH_CALLGRIND:-}" ]] && mkdir -p "$PLAYING_BOOTH_CALLGRIND" && export PLAYING_BOOTH_CALLGRIND=$(realpath "$PLAYING_BOOTH_CALLGRIND")
echo "# playing booth walk, $BIG_LIBRARY_TRACKS tracks, $(date -u +%Y-%m-%dT%H:%MZ), load average $(cut -d' ' -f1-3 /proc/loadavg)"
exec bash app/tests/first_day/first_day.sh "$build/bin/KavrelDJ" "$work" "$(pwd)/bench/playing_booth_walk.py"
