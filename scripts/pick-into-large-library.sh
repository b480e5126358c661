#!/usr/bin/env bash
# "+ Add Audio Files" of one song into a large library: `kavrel-library import --pick` of one
# generated WAV into a generated catalog of PICK_LIBRARY_TRACKS tracks (default 100000), of which
# PICK_LIBRARY_UNANALYSED (default 20000) are unanalysed and lie on a drive that is not plugged in
# (0: every track analysed), on the optimised build. Each of PICK_RUNS runs (default 1) starts from
# the same catalog, without a database copy, and prints the wall time, the processor time (user +
# system), the peak resident memory, how many times the catalog file was written and the status the
# tool answered. A measurement, not a test.
#   scripts/pick-into-large-library.sh [BUILD_DIR [WORK_DIR]]
# BUILD_DIR (default build/release) holds bin/kavrel-library and bin/lib/libkavrel_engine.so;
# WORK_DIR (default a fresh temporary folder, removed afterwards) keeps the catalogs and the logs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
tool="$build/bin/kavrel-library"
if [[ ! -x "$tool" || ! -f "$build/bin/lib/libkavrel_engine.so" ]]; then
  echo "pick-into-large-library: no $tool or engine library (cmake --build $build --target kavrel-library kavrel_engine)" >&2
  exit 1
fi
tracks=${PICK_LIBRARY_TRACKS:-100000}
unanalysed=${PICK_LIBRARY_UNANALYSED:-20000}
runs=${PICK_RUNS:-1}
if [[ -n "${2:-}" ]]; then
  work=$(realpath -m "$2")
  mkdir -p "$work"
else
  work=$(mktemp -d -p /dev/shm)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/home" "$work/library" "$work/music"
pristine="$work/pristine_catalog.json"
catalog="$work/library/library_catalog.json"
# Not below a folder the library counts as studio or work material (tmp, work, build, ...): the
# default work folder lies in /dev/shm.
song="$work/music/Artist P - Picked Song.wav"
[[ -f "$song" ]] || sox -n -r 44100 -c 2 "$song" synth 60 sine 440 >/dev/null

/usr/bin/python3 - "$pristine" "$tracks" "$unanalysed" <<'EOF'
import json, sys
path, count, unanalysed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
genres = ["Tech House", "Melodic Techno", "Deep House", "Disco", "Drum & Bass"]
entries = []
for i in range(count):
    artist = f"Artist {i % 977}"
    entry = {"id": f"trk_{i}", "title": f"Track {i}", "artist": artist, "genre": genres[i % 5],
             "assetPath": f"/media/nobody/GONE/Music/{artist}/{artist} - Track {i}.mp3",
             "durationS": 300 + i % 120, "libraryUse": "play"}
    if i >= unanalysed:
        entry.update({"bpm": 120 + i % 10, "camelotKey": "8A", "energy": 0.7, "isAnalyzed": True})
    entries.append(entry)
with open(path, "w") as f:
    json.dump({"version": 1, "catalogSchemaVersion": 2, "tracks": entries, "ratings": {}, "watchedFolders": [],
               "smartCrates": [], "playlists": []}, f, separators=(",", ":"))
EOF

echo "# pick into $tracks tracks ($unanalysed unanalysed, absent), $tool, $(date -u +%Y-%m-%dT%H:%MZ), load average $(cut -d' ' -f1-3 /proc/loadavg)"
for run in $(seq 1 "$runs"); do
  rm -rf "$work/library" "$work/home"
  mkdir -p "$work/library" "$work/home"
  cp "$pristine" "$catalog"
  set +e
  begin=$(date +%s.%N)
  HOME="$work/home" QT_QPA_PLATFORM=offscreen strace -f -qq -ttt --seccomp-bpf -e trace=rename,renameat,renameat2 -o "$work/renames.$run" \
    /usr/bin/time -v -o "$work/time.$run" "$tool" import --catalog "$catalog" --pick "$song" >"$work/pick.out.$run" 2>"$work/pick.err.$run"
  status=$?
  set -e
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.$run" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.1f", s }')
  cpu=$(awk -F': ' '/User time/ { u = $2 } /System time/ { s = $2 } END { printf "%.1f", u + s }' "$work/time.$run")
  rss=$(awk -F': ' '/Maximum resident set size/ { printf "%.2f", $2 / 1048576 }' "$work/time.$run")
  writes=$(grep -c 'library_catalog.json.tmp' "$work/renames.$run" || true)
  # When each write of the catalog file ended, in seconds from the start.
  ends=$(awk -v b="$begin" '/library_catalog.json.tmp/ { printf "%s%.1f", sep, $2 - b; sep = ", " }' "$work/renames.$run")
  echo "run $run: wall $wall s, cpu $cpu s, peak rss $rss GB, catalog writes $writes (ended at $ends s), exit $status, answer $(cat "$work/pick.out.$run")"
done
