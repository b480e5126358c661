#!/usr/bin/env bash
# The auto-DJ's random walk on the JACK dummy server, long: each seed walks for WALK_SECONDS
# (default 300) of recorded master, driving the controller and a DJ controller on the engine's
# hardware bridge with AUTO on, and fails when the room hears no track for more than a second
# that the walk's own hand did not make. Prints each seed's verdict and, for a seed that failed,
# its moves (its whole log is kept); exits non-zero when any seed failed.
#   scripts/autodj-walk.sh [BUILD_DIR [SEED...]]
# BUILD_DIR (default build/test) holds tests/app_director_tests; the seeds default to 1 to 5.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}
shift || true
program="$build/tests/app_director_tests"
if [[ ! -x "$program" ]]; then
  echo "autodj-walk: no $program (cmake --build $build --target app_director_tests)" >&2
  exit 1
fi
seeds=("$@")
[[ ${#seeds[@]} -gt 0 ]] || seeds=(1 2 3 4 5)
failed=()
seconds=${WALK_SECONDS:-300}
for seed in "${seeds[@]}"; do
  log=$(mktemp)
  # QtTest ends a test function after five minutes unless told otherwise: the walk takes its
  # length and the set-up around it.
  if KAVREL_WALK_SEED=$seed KAVREL_WALK_SECONDS=$seconds QTEST_FUNCTION_TIMEOUT=$(((seconds + 180) * 1000)) \
      QT_QPA_PLATFORM=offscreen "$program" autodj_walk_jack_test::AutoDjJackWalkTest theRoomNeverGoesSilentOnARandomWalk >"$log" 2>&1; then
    echo "seed $seed: passed ($(grep -o 'seed [0-9]*: [0-9]* moves over [0-9.]* s' "$log" | head -1))"
  else
    echo "seed $seed: FAILED"
    grep -E 'FAIL!|no track heard|^QINFO|Loc:' "$log" | sed 's/^/  /'
    echo "  the whole log, with every move: $log"
    failed+=("$seed")
    continue
  fi
  rm -f "$log"
done
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "failed seeds: ${failed[*]}"
  exit 1
fi
