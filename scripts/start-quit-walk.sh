#!/usr/bin/env bash
# Quits during a large library's start, in the running optimised KavrelDJ under Xvfb: the window
# closed while the start reads a 60,000-track library and while it migrates a 100,004-track one,
# each repeated, and a change made during the read (bench/start_quit_walk.py says how). Each run
# prints its exit status, whether the library's lock was let go before the workers of the start
# ended, and what both copies of the catalog hold afterwards. A measurement, not a test: every
# start reads and writes a big library.
#   scripts/start-quit-walk.sh [BUILD_DIR [WORK_DIR]]
# BUILD_DIR (default build/release) holds bin/KavrelDJ and bin/kavrel-library; the logs stay in
# WORK_DIR (default BUILD_DIR/start_quit_walk).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
work=${2:-$build/start_quit_walk}
for bin in KavrelDJ kavrel-library kavrel-account-service; do
  if [[ ! -x "$build/bin/$bin" ]]; then
    echo "start-quit-walk: no $build/bin/$bin (cmake --build $build --target KavrelDJ kavrel-library kavrel-account-service)" >&2
    exit 1
  fi
done
echo "# start quit walk, $(date -u +%Y-%m-%dT%H:%MZ), load average $(cut -d' ' -f1-3 /proc/loadavg)"
exec bash app/tests/first_day/first_day.sh "$build/bin/KavrelDJ" "$work" "$(pwd)/bench/start_quit_walk.py"
