#!/usr/bin/env bash
# After a test run: every case a program skipped, with its reason, so that a green run shows what
# it did not check. Cases that a program runs again as a child of another case ("runs under ...",
# "runs inside ...") are left out: their parent case ran them.
#   skip-summary.sh <ctest build dir>
set -uo pipefail
log="${1:-build/test}/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
summary=$(awk '
  # The CTest entry each output belongs to.
  /^[0-9]+\/[0-9]+ Testing: / { entry = $3; next }
  # GoogleTest: "file:line: Skipped", the reason on the lines after it, then "[  SKIPPED ] Case".
  /^\[ RUN      \] / { reason = ""; in_skip = 0; next }
  /: Skipped$/ { in_skip = 1; reason = ""; next }
  /^\[  SKIPPED \] [^ ]+ \([0-9]+ ms\)$/ {
    if (reason !~ /^runs (under|inside) /) printf "%s  %s: %s\n", entry, $4, reason
    in_skip = 0; next
  }
  in_skip { reason = (reason == "" ? $0 : reason " " $0); next }
  # QtTest: "SKIP   : Class::case() reason".
  /^SKIP   : / {
    line = substr($0, 10)
    split_at = index(line, ") ")
    name = split_at ? substr(line, 1, split_at) : line
    why = split_at ? substr(line, split_at + 2) : ""
    if (why !~ /^runs (under|inside) /) printf "%s  %s: %s\n", entry, name, why
  }
' "$log" | sort -u)
[ -n "$summary" ] || exit 0
echo
echo "==== Skipped cases (from $log) ===="
echo "$summary"
echo "==== end ===="
