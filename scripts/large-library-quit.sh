#!/usr/bin/env bash
# A quit while the save of a large library is running: `kavrel-library purge` over a generated
# catalog of LARGE_LIBRARY_TRACKS tracks (default 300000), 1,000 of them sample files that the purge
# removes, on the optimised build. The tool quits as soon as it has answered, with the save of the
# purged library still running: either both copies of the catalog (the file and the library
# database's copy, which the purge's save makes) then hold the purged library, or the tool exits
# non-zero and names the save that did not end. Prints the purge's time, its exit status, what it
# said of its saves on stderr and the track counts of both copies. A measurement, not a test: the save of a
# library this large takes a minute and more.
#   scripts/large-library-quit.sh [BUILD_DIR [WORK_DIR]]
# BUILD_DIR (default build/release) holds bin/kavrel-library and bin/lib/libkavrel_engine.so;
# WORK_DIR (default a fresh temporary folder, removed afterwards) keeps the catalog and the logs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
tool="$build/bin/kavrel-library"
if [[ ! -x "$tool" || ! -f "$build/bin/lib/libkavrel_engine.so" ]]; then
  echo "large-library-quit: no $tool or engine library (cmake --build $build --target kavrel-library kavrel_engine)" >&2
  exit 1
fi
tracks=${LARGE_LIBRARY_TRACKS:-300000}
samples=1000
if [[ -n "${2:-}" ]]; then
  work=$2
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/home" "$work/library"
catalog="$work/library/library_catalog.json"
database="$work/library/kavrel_library.db"
rm -f "$catalog" "$database"

# Songs and samples on a drive that is not plugged in: no file is tested, as in any library above
# 250 tracks.
/usr/bin/python3 - "$catalog" "$tracks" "$samples" <<'EOF'
import json, sys
path, count, samples = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
genres = ["Tech House", "Melodic Techno", "Deep House", "Disco", "Drum & Bass"]
entries = []
for i in range(count):
    if i < samples:
        entries.append({"id": f"smp_{i}", "title": f"Kick {i:04d}", "artist": "Sample Pack",
                        "assetPath": f"/media/nobody/GONE/Samples/Drums/Kick {i:04d}.wav", "durationS": 1.5,
                        "bpm": 0, "genre": "Samples", "libraryUse": "samples", "sampleCategory": "drums"})
    else:
        artist = f"Artist {i % 977}"
        entries.append({"id": f"trk_{i}", "title": f"Song {i} (Extended Mix)", "artist": artist,
                        "genre": genres[i % 5], "assetPath": f"/media/nobody/GONE/Music/{artist}/{artist} - Song {i}.mp3",
                        "durationS": 300 + i % 120, "bpm": 120 + i % 10, "camelotKey": "8A", "energy": 0.7,
                        "isAnalyzed": True, "libraryUse": "play"})
with open(path, "w") as f:
    json.dump({"version": 1, "catalogSchemaVersion": 2, "tracks": entries, "ratings": {}, "watchedFolders": [],
               "smartCrates": [], "playlists": []}, f, separators=(",", ":"))
EOF

count_file() { jq '.tracks | length' "$1"; }
count_copy() {
  sqlite3 -readonly "$1" "SELECT value_json FROM app_catalog_kv WHERE key = 'catalog_v3'" 2>/dev/null | jq '.tracks | length' 2>/dev/null || echo none
}

echo "# large library quit, $tracks tracks ($samples samples), $(date -u +%Y-%m-%dT%H:%MZ), load average $(cut -d' ' -f1-3 /proc/loadavg)"
start=$(date +%s.%N)
set +e
HOME="$work/home" QT_QPA_PLATFORM=offscreen "$tool" purge --catalog "$catalog" >"$work/purge.out" 2>"$work/purge.err"
status=$?
set -e
end=$(date +%s.%N)
echo "purge: $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }') s, exit status $status, answer $(cat "$work/purge.out")"
# What the tool says of its saves (the sound libraries' own chatter left out).
grep -E 'Saving library|save' "$work/purge.err" | sed 's/^/purge stderr: /' || true
file_count=$(count_file "$catalog")
copy_count=$(count_copy "$database")
rows=$(sqlite3 -readonly "$database" "SELECT count(*) FROM tracks" 2>/dev/null || echo none)
expected=$((tracks - samples))
echo "file: $file_count tracks; database copy: $copy_count tracks, $rows track rows; expected $expected"
if [[ "$file_count" == "$expected" && "$copy_count" == "$expected" && "$status" == 0 ]]; then
  echo "held: both copies hold the purged library"
elif [[ "$status" != 0 ]] && grep -q "could not save" "$work/purge.err"; then
  echo "held: the tool failed and named the save that did not end"
else
  echo "NOT HELD: the purge's result is missing from a copy without a word"
  exit 1
fi
