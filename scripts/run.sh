#!/usr/bin/env bash
# Starts KavrelDJ; without a display it runs the headless start-up self-test instead.
set -euo pipefail
exe=$1
shift || true
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display found: running the headless start-up self-test (--smoke-exit)."
  QT_QPA_PLATFORM=offscreen exec "$exe" --smoke-exit "$@"
fi
exec "$exe" "$@"
