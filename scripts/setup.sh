#!/usr/bin/env bash
# Installs the Debian packages KavrelDJ needs to build, run and test; only the missing ones.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$here/debian-packages.txt")

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
# npm fetches the IBM Plex fonts (scripts/fetch-fonts.sh) and the npm test checkers
# (scripts/fetch-node-tools.sh). Debian's package conflicts with the npm
# that other Node.js builds bring along, so any npm already on the PATH will do.
command -v npm >/dev/null || missing+=(npm)

# The library tests keep their track files, and the first-day walks their home folder, below this
# folder: the system temporary folder and build trees hold folder names ("tmp", "build") that the
# library's work-material rule leaves out. KAVREL_TEST_MUSIC_ROOT names another such folder.
test_music_root=/var/lib/kavreldj-tests
if [[ -z ${KAVREL_TEST_MUSIC_ROOT:-} && ! -d $test_music_root ]]; then
  if [[ $(id -u) -eq 0 ]]; then install -d -m 1777 "$test_music_root"
  else sudo install -d -m 1777 "$test_music_root"; fi
fi
if ((${#missing[@]} == 0)); then
  "$here/fetch-node-tools.sh"
  exec "$here/fetch-fonts.sh"
fi

echo "Installing: ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "setup: run as root or install sudo" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

"$here/fetch-node-tools.sh"
"$here/fetch-fonts.sh"
