#!/usr/bin/env bash
# Installs the Node.js packages the tests use as outside readers into .cache/node-tools/ (not in
# git), pinned: rekordbox-parser, the published reader of the Pioneer device database and analysis
# files, with its one dependency; @sindresorhus/fnv1a, which checks the engine's catalogue revision.
# m3u8-parser, the video.js playlist reader that checks the timeline playlist export.
# Each pinned version declares no Node.js newer than Debian 12's (18.x): m3u8-parser 7.2.1 asks for
# Node 22.13 or later, 7.2.0 for none and reads the same playlists.
# Does nothing when the pinned versions are there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dest="$here/../.cache/node-tools"
packages=(rekordbox-parser@0.1.2 kaitai-struct@0.10.0 @sindresorhus/fnv1a@3.1.0 m3u8-parser@7.2.0)

installed() {
  local name=${1%@*} version=${1##*@} file="$dest/node_modules/${1%@*}/package.json"
  [[ -s "$file" ]] && grep -q "\"version\": \"$version\"" "$file" && [[ -n "$name" ]]
}
missing=0
for p in "${packages[@]}"; do installed "$p" || missing=1; done
((missing)) || exit 0

command -v npm >/dev/null || { echo "fetch-node-tools: npm is needed to fetch ${packages[*]}" >&2; exit 1; }
mkdir -p "$dest"
# From npm's cache (~/.npm) when an earlier fetch left the packages there, else from the registry.
(cd "$dest" && npm install --prefer-offline --no-save --no-audit --no-fund --ignore-scripts --prefix . "${packages[@]}" >/dev/null)
echo "fetch-node-tools: ${packages[*]} installed in .cache/node-tools"
