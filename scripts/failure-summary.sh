#!/usr/bin/env bash
# After a failed test run: the failing checks of each failed program, so that a long log cut in
# the middle still shows what failed and where.
#   failure-summary.sh <ctest build dir>
set -uo pipefail
log="${1:-build/test}/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
echo
echo "==== What failed (from $log) ===="
# QtTest failures with their location line, GoogleTest failures, sanitizer reports, timeouts.
grep -a -n -E -A3 \
  'FAIL!  :|^\[  FAILED  \]|: Failure$|ERROR: (Address|Leak|Undefined)Sanitizer|runtime error:|Test timeout|QFATAL|Received signal' \
  "$log" | grep -a -v -E 'end time' | head -n 200
echo "==== end ===="
