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
# Run as root, the walk then starts the app twice more with a USB stick plugged in at start that the
# library has not indexed (a tmpfs mounted below /media, empty, then holding 50 new songs), in a
# mount namespace of its own so that nothing else on the machine sees the stick; BIG_LIBRARY_STICK=0
# leaves those runs out. Without root they are skipped, with a message.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -z "${BIG_LIBRARY_IN_NAMESPACE:-}" && "${BIG_LIBRARY_STICK:-1}" != 0 ]]; then
  if [[ $(id -u) -eq 0 ]] && command -v unshare >/dev/null && unshare -m --propagation private true 2>/dev/null; then
    export BIG_LIBRARY_IN_NAMESPACE=1
    exec unshare -m --propagation private bash "$0" "$@"
  fi
  echo "big-library-walk: the stick runs need root (a mount below /media in a mount namespace of their own): skipped" >&2
  export BIG_LIBRARY_STICK_SKIPPED="not root, or no mount namespace"
elif [[ -n "${BIG_LIBRARY_IN_NAMESPACE:-}" ]]; then
  # /media of this namespace alone: the stick's mount point is made there, not in the machine's
  # own /media.
  mount -t tmpfs -o size=1m,mode=755 kavrel-media /media
  export BIG_LIBRARY_STICK_ROOT=/media/KAVRELSTICK
else
  export BIG_LIBRARY_STICK_SKIPPED="BIG_LIBRARY_STICK=0"
fi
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
