#!/usr/bin/env bash
# Installs the npm packages that tests use as outside checkers (pinned) into .cache/npm-tools/.
# Does nothing when they are there. Today: @sindresorhus/fnv1a, which checks the engine's
# catalogue revision.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dest="$here/../.cache/npm-tools"
fnv1a_version=3.1.0

[[ -f "$dest/node_modules/@sindresorhus/fnv1a/package.json" ]] && \
  grep -q "\"version\": \"$fnv1a_version\"" "$dest/node_modules/@sindresorhus/fnv1a/package.json" && exit 0

command -v npm >/dev/null || { echo "fetch-test-tools: npm is needed" >&2; exit 1; }
mkdir -p "$dest"
[[ -f "$dest/package.json" ]] || echo '{"private": true}' > "$dest/package.json"
(cd "$dest" && npm install --silent --no-audit --no-fund --save-exact "@sindresorhus/fnv1a@$fnv1a_version" >/dev/null)
echo "fetch-test-tools: @sindresorhus/fnv1a $fnv1a_version installed in .cache/npm-tools"
