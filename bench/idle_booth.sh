#!/usr/bin/env bash
# The idle booth's cost: KavrelDJ signed in at the booth with nothing playing, in a real window
# (Xvfb) on a JACK dummy server, its CPU time read from /proc over a while, for the whole process
# and for each thread, with an empty library and with a generated catalog; each line says whether
# the goal (at most 3 % of one core for the whole process) is met.
#   bench/idle_booth.sh [KAVRELDJ [WORK_DIR]]
# KAVRELDJ defaults to the benchmark build's (build/bench/bin/KavrelDJ; build it with
# `cmake --build build/bench --target KavrelDJ kavrel-account-service`). Settings:
#   IDLE_TRACKS   library sizes, one start each (default "0 3000")
#   IDLE_SECONDS  the measuring window in seconds (default 45)
#   IDLE_SETTLE   seconds between the window showing and the measuring (default 20)
#   IDLE_GOAL     percent of a core (default 3)
#   IDLE_A11Y=1   with the accessibility bridge on (as the first-day walk runs the app)
#   IDLE_PERF=S   after each measuring window, a perf profile of S seconds (WORK_DIR/perf-N.data)
# The run's logs, screenshots and results.txt stay in WORK_DIR (default build/bench/idle_booth).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exe=${1:-$root/build/bench/bin/KavrelDJ}
work=${2:-$root/build/bench/idle_booth}
[[ -x "$exe" ]] || { echo "idle_booth: $exe is not built" >&2; exit 2; }
[[ -x "$(dirname "$exe")/kavrel-account-service" ]] || { echo "idle_booth: kavrel-account-service is not built beside $exe" >&2; exit 2; }
echo "# idle booth, $(date -u +%Y-%m-%dT%H:%MZ), load average $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
exec bash "$root/app/tests/first_day/first_day.sh" "$exe" "$work" "$root/bench/idle_booth.py"
