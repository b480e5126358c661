#!/usr/bin/env bash
# Runs the benchmarks behind the speed goals in one go, each beside its reference, on one pinned
# core of the optimised benchmark build: track loads against the ffmpeg command, the four
# key-locked decks and the idle graph, the full instrument set, the bpm range query at 100k and 1M
# tracks against the best direct plan, waveform files against ffmpeg's waveform picture, library
# search pages against the sqlite3 shell, the waveform lanes' paint against a naive painter and
# command palette keystrokes at 100k tracks beside a plain scan. Then the big-library goals, one
# line a goal: the key query at 100k beside the best direct plan, the library view at 50k beside a
# plain filter and sort (computed at once and on the view's worker), typing in the library
# search at 100k, the catalog read beside the parse alone, `kavrel-library load` beside
# `jq -c .`, the library upkeep merge's UI-thread share, the set architect's music tab and the
# co-pilot pane rebuilt at 10k, the library pane's frame at 50k beside a QListView and the MP3
# encoder beside LAME on one 16-bit WAV. Last the idle booth: the running application signed in with
# nothing playing, its CPU share with an empty library and with a generated catalog
# (bench/idle_booth.sh; IDLE_TRACKS, IDLE_SECONDS and IDLE_SETTLE shorten or lengthen it;
# PERF_IDLE=0 leaves it out). The goals only a walk through the running booth shows (start,
# memory, keystrokes) are listed at the end. Each line carries its goal and whether it is met.
# Usage: scripts/perf-goals.sh [core] (default: the last core); PERF_JOBS sets the build's parallel
# jobs (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
BENCH_DIR=${BENCH_DIR:-build/bench}
CORE=${1:-$(($(nproc) - 1))}
if [ ! -f "$BENCH_DIR/build.ninja" ]; then
  cmake -S . -B "$BENCH_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVREL_TESTS=OFF -DKAVREL_BENCH=ON
fi
cmake --build "$BENCH_DIR" -j "${PERF_JOBS:-4}" --target audio_decode_bench graph_render_bench instruments_bench crate_db_bench \
  kwvf_build_bench waveform_paint_bench command_palette_bench library_view_bench library_records_bench \
  library_upkeep_bench set_architect_music_bench copilot_panel_bench crate_browser_bench mp3_encoder_bench \
  library_search_keystroke_bench $([ "${PERF_IDLE:-1}" = 0 ] || echo KavrelDJ kavrel-account-service)
run() {
  local program=$1 filter=$2
  shift 2
  taskset -c "$CORE" "$BENCH_DIR/bench/$program" --benchmark_filter="$filter" "$@" 2>/dev/null | grep -E '^BM_'
}
echo "# speed goals on core $CORE, $(date -u +%Y-%m-%dT%H:%MZ), load average $(cut -d' ' -f1-3 /proc/loadavg)"
run audio_decode_bench 'BM_LoadAgainstFfmpeg'
run graph_render_bench 'FourDecks|Idle.*/1/' --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
run instruments_bench 'FullInstrumentSetBlock/4$' --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
run crate_db_bench '(CrateRangeQuery|DirectRangeBestPlan)/(100000|1000000)/0$|SearchJsonAgainstShell'
run kwvf_build_bench 'AgainstShowwavespic'
QT_QPA_PLATFORM=offscreen run waveform_paint_bench 'PlayingAgainstNaive|CachedShiftOnly'
QT_QPA_PLATFORM=offscreen run command_palette_bench 'PaletteKeystrokes/100000'
echo "# the big library"
run crate_db_bench '(CrateRangeQuery|DirectRangeBestPlan)/100000/1$'
QT_QPA_PLATFORM=offscreen run library_view_bench 'ResolveMiss/50000|RequestMiss/50000|PlainFilterAndSort/50000'
QT_QPA_PLATFORM=offscreen run library_search_keystroke_bench 'LibrarySearchKeystrokes'
run library_records_bench 'ReadCatalogWithFacts|LoadCommandAgainstJq'
QT_QPA_PLATFORM=offscreen run library_upkeep_bench 'MergeOnUiThread'
QT_QPA_PLATFORM=offscreen run set_architect_music_bench 'MusicTab(Rebuild|BriefChange)/10000'
QT_QPA_PLATFORM=offscreen run copilot_panel_bench 'PanelRebuildCached/10000'
QT_QPA_PLATFORM=offscreen run crate_browser_bench 'CrateBrowserPageWideTable'
run mp3_encoder_bench 'WholeProcessAgainstLame'
if [ "${PERF_IDLE:-1}" != 0 ]; then
  # The whole booth on its own JACK server and X screen, not pinned: its threads share the cores
  # as they do on stage; the share is counted from /proc per process and per thread.
  echo "# the idle booth (goal: <= 3 % of one core for the whole process, nothing playing)"
  if bash bench/idle_booth.sh "$BENCH_DIR/bin/KavrelDJ" "$BENCH_DIR/idle_booth" >"$BENCH_DIR/idle_booth.log" 2>&1; then
    cat "$BENCH_DIR/idle_booth/results.txt"
  else
    echo "idle booth: the run failed (see $BENCH_DIR/idle_booth.log and $BENCH_DIR/idle_booth)"
  fi
fi
echo "# not measured here (the running booth at 100,000 tracks): start (window <= 1 s, booth <= 3 s, no UI stall"
echo "# > 100 ms), memory (<= 700 MB) and keystrokes in the running booth (<= 16 ms on the UI thread):"
echo "# scripts/big-library-walk.sh measures them in the running application"
