#!/usr/bin/env bash
# Runs every CTest entry of a build, as `make test` does:
#   1. the entry labelled "alone" (the first-day walk), with nothing beside it, from the build's
#      alone/ folder;
#   2. then two CTest runs at once: the entries labelled "realtime" (engine.devices and the app's
#      real-time lanes) from the build's realtime/ folder at the ordinary priority, and all the
#      others from the build folder at the lowest priority (nice 19).
# The real-time entries' servers keep real time and most of their time is sound played through, so
# they leave most of the processor idle; the other entries take what they leave, and the priority
# keeps them from the real-time engines' cycles (a program beside them at the same priority had made
# app.hardware.jack take four times as long). The walk waits on the app's answers and took half as
# long again beside the real-time entries, so it keeps the machine to itself. Each run keeps its own
# log; the skipped cases of all three, and on a failure what failed, are listed at the end.
#   run-tests.sh <jobs> [ctest arguments...]     (run in the build folder)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
jobs=$1
shift
for run in alone realtime; do
  [[ -f $run/CTestTestfile.cmake ]] || { echo "run-tests: run it in a configured build folder" >&2; exit 2; }
done

# How many entries a run in folder $1 selects with the arguments after it.
selected() { (cd "$1" && shift && ctest -N "$@" | sed -n 's/^Total Tests: //p'); }

alone_status=0
if (($(selected alone -L alone "$@") > 0)); then
  (cd alone && ctest --output-on-failure -j "$jobs" -L alone "$@")
  alone_status=$?
fi

realtime=
if (($(selected realtime -L realtime "$@") > 0)); then
  (cd realtime && exec ctest --output-on-failure -j "$jobs" -L realtime "$@") &
  realtime=$!
fi
trap '[[ -n $realtime ]] && kill -TERM "$realtime" 2>/dev/null && wait "$realtime"; exit 130' INT TERM
nice -n 19 ctest --output-on-failure -j "$jobs" -LE 'alone|realtime' "$@"
others_status=$?
realtime_status=0
if [[ -n $realtime ]]; then
  wait "$realtime"
  realtime_status=$?
fi
trap - INT TERM

for dir in alone . realtime; do bash "$here/skip-summary.sh" "$dir"; done
status=0
((alone_status == 0)) || { bash "$here/failure-summary.sh" alone; status=1; }
((others_status == 0)) || { bash "$here/failure-summary.sh" .; status=1; }
((realtime_status == 0)) || { bash "$here/failure-summary.sh" realtime; status=1; }
exit $status
