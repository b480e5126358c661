#!/usr/bin/env bash
# Runs every CTest entry of a build, as `make test` does, in two CTest runs at once:
#   - the entries labelled "realtime" (engine.devices and the app's real-time lanes), from the
#     build's realtime/ folder, at the ordinary priority;
#   - all the others, from the build folder, at the lowest priority (nice 19).
# The real-time entries' servers keep real time and most of their time is sound played through, so
# they leave most of the processor idle; the other entries take what they leave, and the priority
# keeps them from the real-time engines' cycles (a program beside them at the same priority had made
# app.hardware.jack take four times as long). Each run keeps its own log; the skipped cases of both,
# and on a failure what failed, are listed at the end.
#   run-tests.sh <jobs> [ctest arguments...]     (run in the build folder)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
jobs=$1
shift
[[ -f realtime/CTestTestfile.cmake ]] || { echo "run-tests: run it in a configured build folder" >&2; exit 2; }

(cd realtime && exec ctest --output-on-failure -j "$jobs" -L realtime "$@") &
realtime=$!
trap 'kill -TERM "$realtime" 2>/dev/null; wait "$realtime"; exit 130' INT TERM
nice -n 19 ctest --output-on-failure -j "$jobs" -LE realtime "$@"
others=$?
wait "$realtime"
realtime_status=$?
trap - INT TERM

for dir in . realtime; do bash "$here/skip-summary.sh" "$dir"; done
status=0
((others == 0)) || { bash "$here/failure-summary.sh" .; status=1; }
((realtime_status == 0)) || { bash "$here/failure-summary.sh" realtime; status=1; }
exit $status
