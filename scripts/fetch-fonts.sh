#!/usr/bin/env bash
# Fetches the IBM Plex Sans and Mono faces the UI ships with (npm package @ibm/plex, pinned) into
# app/assets/fonts/ as TrueType files plus the licence text OFL.txt. Does nothing when all are there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dest="$here/../app/assets/fonts"
version=6.4.1
faces=(Sans-Regular Sans-Medium Sans-SemiBold Sans-Bold Mono-Regular Mono-Medium Mono-SemiBold Mono-Bold)

missing=0
for face in "${faces[@]}"; do [[ -s "$dest/IBMPlex$face.ttf" ]] || missing=1; done
[[ -s "$dest/OFL.txt" ]] || missing=1
((missing)) || exit 0

command -v npm >/dev/null || { echo "fetch-fonts: npm is needed to fetch @ibm/plex" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# From npm's cache (~/.npm) when an earlier fetch left the package there, else from the registry.
(cd "$work" && npm pack --prefer-offline --silent "@ibm/plex@$version" >/dev/null)
members=(package/LICENSE.txt)
for face in "${faces[@]}"; do
  family=${face%%-*}
  members+=("package/IBM-Plex-$family/fonts/complete/woff/IBMPlex$face.woff")
done
tar -xzf "$work"/ibm-plex-"$version".tgz -C "$work" "${members[@]}"
mkdir -p "$dest"
for face in "${faces[@]}"; do
  family=${face%%-*}
  /usr/bin/python3 "$here/woff_to_ttf.py" \
    "$work/package/IBM-Plex-$family/fonts/complete/woff/IBMPlex$face.woff" "$work/IBMPlex$face.ttf"
  mv -f "$work/IBMPlex$face.ttf" "$dest/IBMPlex$face.ttf"
done
install -m 0644 "$work/package/LICENSE.txt" "$work/OFL.txt" && mv -f "$work/OFL.txt" "$dest/OFL.txt"
echo "fetch-fonts: IBM Plex $version installed in app/assets/fonts"
