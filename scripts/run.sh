#!/usr/bin/env bash
# Starts KavrelDJ; without a display it runs the headless start-up self-test instead.
# Without a configured account backend (KAVREL_BACKEND_BASE_URL, KAVREL_ACCOUNT_CONFIG or
# kavreldj-account.json beside the executable) it first starts the local account service on
# 127.0.0.1, hands its address and a fresh anonymous key to KavrelDJ through a configuration
# file, and stops it when KavrelDJ exits.
set -euo pipefail
exe=$1
shift || true

# The self-test once more on a private JACK dummy server of this user, for a machine with no audio
# output (no sound card, no sound server, no JACK server running). The server has a fixed name per
# user, held by a lock while it runs (JACK keeps a machine-wide registry of at most eight server
# names, and a name is only taken back when a server of that name starts again), and it is stopped
# on the way out.
self_test_on_private_jack() {
  local name="kavreldj-self-test-$(id -u)" log lock
  lock="${TMPDIR:-/tmp}/$name.lock"
  exec {lock_fd}>"$lock"
  flock -w 120 "$lock_fd" || { echo "run: another self-test holds $lock" >&2; return 1; }
  log=$(mktemp "${TMPDIR:-/tmp}/$name.XXXXXX.log")
  jackd -r -n "$name" -d dummy -r 48000 -p 512 >"$log" 2>&1 &
  local jack_pid=$!
  # shellcheck disable=SC2064
  trap "kill -TERM $jack_pid 2>/dev/null; wait $jack_pid 2>/dev/null; rm -f '$log'" EXIT
  trap 'exit 130' INT TERM
  local up=0
  for _ in $(seq 100); do
    kill -0 "$jack_pid" 2>/dev/null || break
    if timeout 10 jack_lsp -s "$name" >/dev/null 2>&1; then up=1; break; fi
    sleep 0.1
  done
  if ((!up)); then
    echo "run: the private JACK dummy server did not start:" >&2
    cat "$log" >&2
    return 1
  fi
  echo "No audio output found: running the self-test on a private JACK dummy server ($name)."
  JACK_DEFAULT_SERVER=$name KAVREL_JACK_CLIENT_NAME="KavrelDJ self-test $$" QT_QPA_PLATFORM=offscreen \
    "$exe" --smoke-exit "$@"
}

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display found: running the headless start-up self-test (--smoke-exit)."
  # The engine answers 3 (ENGINE_UNAVAILABLE) when it cannot open an audio output. With no JACK
  # server running, the test runs again on a private dummy server; its first answer is shown only
  # when that is not possible.
  first=$(mktemp)
  status=0
  QT_QPA_PLATFORM=offscreen "$exe" --smoke-exit "$@" >"$first" 2>&1 || status=$?
  if ((status == 3)) && command -v jackd >/dev/null && command -v jack_lsp >/dev/null \
    && ! timeout 10 jack_lsp >/dev/null 2>&1; then
    rm -f "$first"
    status=0
    self_test_on_private_jack "$@" || status=$?
  else
    cat "$first"
    rm -f "$first"
  fi
  if ((status == 3)); then
    echo "run: the self-test needs an audio output: a sound card, or a running JACK server (e.g. jackd -d dummy)." >&2
  fi
  exit "$status"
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
