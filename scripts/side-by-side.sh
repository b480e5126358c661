#!/usr/bin/env bash
# Runs one test program several times at once, each run with one argument of its own, and prints
# each run's output after the last has ended, one run after another. Fails when any run fails.
# For real-time suites whose time is sound played through rather than processor time: two of them
# take the time of the longer one.
#   side-by-side.sh <program> <argument of run 1> <argument of run 2> ...
set -uo pipefail
program="$1"
shift
logs="$(mktemp -d "${TMPDIR:-/tmp}/side-by-side-XXXXXX")"
pids=()
stop() {
  kill -TERM "${pids[@]}" 2>/dev/null
  wait
  for i in "${!pids[@]}"; do cat "$logs/$i.log"; done
  rm -rf "$logs"
  exit 1
}
trap stop INT TERM
for argument in "$@"; do
  "$program" "$argument" >"$logs/${#pids[@]}.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}"
  code=$?
  echo "==== $(basename "$program") ${*:$((i + 1)):1}: exit $code ===="
  cat "$logs/$i.log"
  [ "$code" -eq 0 ] || status=1
done
rm -rf "$logs"
exit "$status"
