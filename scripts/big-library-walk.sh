#!/usr/bin/env bash
# The booth with a big library, measured in the running application: start (window mapped, booth
# shown, the UI thread's longest wait), resident memory, search keystrokes and the idle cost, each
# beside its goal (bench/big_library_walk.py says how). A benchmark, not a test: run it on an
# optimised build when the machine is quiet.
#   scripts/big-library-walk.sh [BUILD_DIR [WORK_DIR]]
# BUILD_DIR (default build/release) holds bin/KavrelDJ; the fixture maker comes from the
# benchmark build (BENCH_DIR, default build/bench, built here when missing). BIG_LIBRARY_TRACKS
# sets the library's size (default 100000). The logs, the pings and the screenshots stay in
# WORK_DIR (default BUILD_DIR/big_library_walk).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
work=${2:-$build/big_library_walk}
bench=${BENCH_DIR:-build/bench}
if [[ ! -x "$build/bin/KavrelDJ" ]]; then
  echo "big-library-walk: no $build/bin/KavrelDJ (cmake --build $build --target KavrelDJ kavrel-account-service)" >&2
  exit 1
fi
if [[ ! -f "$bench/build.ninja" ]]; then
  cmake -S . -B "$bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVREL_TESTS=OFF -DKAVREL_BENCH=ON
fi
cmake --build "$bench" -j "${PERF_JOBS:-3}" --target big_library_fixture
export BIG_LIBRARY_FIXTURE=$(realpath "$bench/bin/big_library_fixture")
export BIG_LIBRARY_TRACKS=${BIG_LIBRARY_TRACKS:-100000}
echo "# big library walk, $BIG_LIBRARY_TRACKS tracks, $(date -u +%Y-%m-%dT%H:%MZ), load average $(cut -d' ' -f1-3 /proc/loadavg)"
exec bash app/tests/first_day/first_day.sh "$build/bin/KavrelDJ" "$work" "$(pwd)/bench/big_library_walk.py"
