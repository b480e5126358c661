#!/usr/bin/env bash
# Starts KavrelDJ; without a display it runs the headless start-up self-test instead.
# Without a configured account backend (KAVREL_BACKEND_BASE_URL, KAVREL_ACCOUNT_CONFIG or
# kavreldj-account.json beside the executable) it first starts the local account service on
# 127.0.0.1, hands its address and a fresh anonymous key to KavrelDJ through a configuration
# file, and stops it when KavrelDJ exits.
set -euo pipefail
exe=$1
shift || true
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display found: running the headless start-up self-test (--smoke-exit)."
  QT_QPA_PLATFORM=offscreen exec "$exe" --smoke-exit "$@"
fi
bin=$(cd "$(dirname "$exe")" && pwd)
if [[ -n "${KAVREL_BACKEND_BASE_URL:-}" || -n "${KAVREL_ACCOUNT_CONFIG:-}" || -f "$bin/kavreldj-account.json" ]]; then
  exec "$exe" "$@"
fi

service="$bin/kavrel-account-service"
if [[ ! -x "$service" ]]; then
  echo "run: $service is missing; build it (make build) or configure an account backend (see README)." >&2
  exit 1
fi
runtime=$(mktemp -d "${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}}/kavreldj-account.XXXXXX")
config="$runtime/kavreldj-account.json"
"$service" --config-out "$config" &
service_pid=$!
stop_service() {
  kill "$service_pid" 2>/dev/null || true
  wait "$service_pid" 2>/dev/null || true
  rm -rf "$runtime"
}
trap stop_service EXIT
trap 'exit 130' INT TERM
for _ in $(seq 100); do
  [[ -s "$config" ]] && break
  kill -0 "$service_pid" 2>/dev/null || { echo "run: the local account service did not start." >&2; exit 1; }
  sleep 0.1
done
[[ -s "$config" ]] || { echo "run: the local account service did not start in time." >&2; exit 1; }
echo "Local account service running; sign-in codes appear here and in its outbox.txt."
KAVREL_ACCOUNT_CONFIG="$config" "$exe" "$@"
