#!/bin/bash
# A DJ's first day in the running KavrelDJ, driven through its accessible tree.
#   first_day.sh KAVRELDJ [WORK_DIR [DRIVER]]
# DRIVER names the Python driver beside this script: first_day (the default) or bad_input (bad
# input on the same road); a DRIVER with a slash is the path of a driver elsewhere (a benchmark's).
# One private session bus holds an unlocked gnome-keyring-daemon and the accessibility bus (with
# a runtime folder of its own); a private JACK dummy server and an Xvfb screen of 1920x1200 serve
# the app, which starts as `make run` starts it (scripts/run.sh, the local account service with
# it) with a fresh home folder (below the tests' music root, removed at the end). first_day.py walks
# the day; its logs and screenshots stay in WORK_DIR (default: first_day beside the executable's
# folder), the screenshots in WORK_DIR/shots. Everything started here is
# stopped on the way out, a failure or a time-out included.
set -u
exe=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=${2:-$(dirname "$(dirname "$exe")")/first_day}
driver=${3:-first_day}
# The driver's modules stay out of the source tree's way (no __pycache__ beside them).
export PYTHONDONTWRITEBYTECODE=1
if [[ $driver == */* ]]; then
  driver_py=$(realpath "$driver")
else
  driver_py=$here/$driver.py
fi
[[ -f "$driver_py" ]] || { echo "first_day: no driver $driver_py" >&2; exit 2; }

if [[ -z "${FIRST_DAY_IN_SESSION:-}" ]]; then
  for tool in dbus-run-session gnome-keyring-daemon jackd jack_lsp Xvfb xauth xdotool ffmpeg sox lame \
    /usr/libexec/at-spi-bus-launcher; do
    command -v "$tool" >/dev/null || { echo "first_day: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
  done
  /usr/bin/python3 -c 'from gi.repository import Gio' 2>/dev/null || { echo "first_day: python3-gi is missing" >&2; exit 1; }
  rm -rf "$work"
  mkdir -p "$work"
  work=$(realpath "$work")
  FIRST_DAY_IN_SESSION=1 dbus-run-session -- bash "$0" "$exe" "$work" "$driver_py" &
  session=$!
  # A time-out's terminate reaches the session's own script, which stops what it started.
  trap 'pid=$(cat "$work/session.pid" 2>/dev/null) && kill -TERM "$pid" 2>/dev/null; wait "$session"; exit 130' INT TERM
  wait "$session"
  exit $?
fi

echo $$ >"$work/session.pid"
# Running and not yet a zombie (a child that ended stays one until it is waited for).
alive() { [[ -e /proc/$1 && "$(ps -o stat= -p "$1")" != *Z* ]]; }
pids=()
xvfb_pid=
runtime=
stop_all() {
  local status=$?
  echo "teardown $(date +%T.%N) pids ${pids[*]} xvfb $xvfb_pid" >>"$work/teardown.log"
  trap - EXIT INT TERM
  if [[ -n "$xvfb_pid" ]]; then
    # A terminate makes the X runner end its command and its X server, and wait for both.
    kill -TERM "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  # The X server of this run by its display's lock file (the driver notes the display), in case
  # its runner was killed before it could end it.
  if [[ -s "$work/display.txt" ]]; then
    local lock xpid=
    lock=/tmp/.X$(sed 's/^://; s/\..*//' "$work/display.txt")-lock
    [[ -f "$lock" ]] && xpid=$(tr -d ' ' <"$lock")
    [[ -n "$xpid" && "$(ps -o comm= -p "$xpid" 2>/dev/null)" == Xvfb ]] && kill -TERM "$xpid" 2>/dev/null
  fi
  # A terminate, and time to finish: a JACK server killed while it holds the shared metadata lock
  # wedges every JACK client of this user, and one that has lost a client waits 5 s for it before
  # it leaves its registry entry.
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 300); do
      alive "$pid" || break
      sleep 0.1
    done
    alive "$pid" && echo "first_day: $(ps -o comm= -p "$pid") did not end on a terminate; killed" >&2 && kill -KILL "$pid"
  done
  wait 2>/dev/null
  rm -rf "$runtime"
  [[ -n "${HOME:-}" && "$HOME" == */kavreldj-first-day.* && -z "${FIRST_DAY_KEEP_HOME:-}" ]] && rm -rf "$HOME"
  exit "$status"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# wait_until SECONDS WHAT COMMAND...: polls COMMAND until it succeeds.
wait_until() {
  local limit=$1 what=$2
  shift 2
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < end)) || { echo "first_day: $what did not come up within $limit s" >&2; return 1; }
    sleep 0.1
  done
}

# The home folder (and the music in it) sits below the tests' music root, as the library tests'
# track files do: the library leaves out audio under folders named like build, work or tmp, and
# under hidden folders, as it leaves out studio scratch folders, so neither the user's own home
# (which may lie below such a folder) nor the system temporary folder will do. The root is
# KAVREL_TEST_MUSIC_ROOT when set, else /var/lib/kavreldj-tests (made by scripts/setup.sh);
# FIRST_DAY_HOME_BASE picks another parent.
home_base=${FIRST_DAY_HOME_BASE:-${KAVREL_TEST_MUSIC_ROOT:-/var/lib/kavreldj-tests}}
if [[ -z ${FIRST_DAY_HOME_BASE:-} && -n ${KAVREL_TEST_MUSIC_ROOT:-} ]]; then
  mkdir -p "$home_base" || { echo "first_day: the test music root $home_base cannot be made" >&2; exit 1; }
fi
[[ -d $home_base ]] || { echo "first_day: no folder $home_base for the walk's home (scripts/setup.sh makes it)" >&2; exit 1; }
export HOME
# The library guesses an untagged track's genre from the words of its path, and the walk's tracks
# carry no tag: a random name holding "rap" or "dub" would make every one Hip-Hop or Reggae, which
# the AI DJ's default set does not play. The folder is named by digits.
n=$$
until mkdir -m 700 "$home_base/kavreldj-first-day.$n" 2>/dev/null; do
  ((n < $$ + 100)) || { echo "first_day: no home folder could be made in $home_base" >&2; exit 1; }
  n=$((n + 1))
done
HOME=$home_base/kavreldj-first-day.$n
echo "$HOME" >"$work/home.txt"
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
# The accessibility bus puts its socket in the runtime folder: one of this run's own.
runtime=$(mktemp -d)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime

printf kavrel | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
keyring_pid() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets | awk '/uint32/ {print $2}'
}
wait_until 20 "the keyring" dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.GetNameOwner string:org.freedesktop.secrets || exit 1
pids+=("$(keyring_pid)")

/usr/libexec/at-spi-bus-launcher --launch-immediately &
pids+=($!)
# Asked by name only: a call to the bus itself would start a second one through D-Bus activation.
a11y_bus_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus | grep -q 'boolean true'
}
wait_until 20 "the accessibility bus" a11y_bus_up || exit 1

# JACK keeps at most eight servers in a registry shared by every user's servers on the machine,
# and an entry is only taken back when a server of the same name starts again. The name is
# therefore one of a few slots (held by a lock while this run lasts), never a new one per run;
# while the tests beside this one hold every free entry, start again until one is free.
jack_end=$((SECONDS + 120))
# JACK's shared metadata database, left locked by a client killed in the middle of its open, would
# hold the server's start and every client open on the machine.
PYTHONPATH=$here /usr/bin/python3 -c 'import fdlib; fdlib.clear_wedged_jack_metadata()'
jack=
while :; do
  for slot in 0 1 2 3; do
    exec {jack_lock}>"/tmp/kavrel-first-day-jack-$slot.lock"
    if flock -n "$jack_lock"; then jack=kavrel-first-day-$slot; break; fi
    exec {jack_lock}>&-
  done
  if [[ -n "$jack" ]]; then
    jackd -r -n "$jack" -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
    jack_pid=$!
    until jack_lsp -s "$jack" >/dev/null 2>&1 || ! alive "$jack_pid"; do sleep 0.1; done
    alive "$jack_pid" && break
    wait "$jack_pid"
    exec {jack_lock}>&-
    jack=
    if ! grep -q "Too many servers" "$work/jackd.log"; then
      echo "first_day: the JACK server did not start:" >&2
      cat "$work/jackd.log" >&2
      exit 1
    fi
  fi
  ((SECONDS < jack_end)) || { echo "first_day: no JACK server slot came free within 120 s" >&2; exit 1; }
  sleep 0.5
done
pids+=("$jack_pid")
export JACK_DEFAULT_SERVER=$jack
# The app's JACK clients carry this run's name: libjack names a client's socket after the client
# alone, so a client of the same name opened at the same moment by a test on another server would
# take it over.
export KAVREL_JACK_CLIENT_NAME=kavrel-first-day-$$

export FIRST_DAY_WORK=$work FIRST_DAY_HOME=$HOME FIRST_DAY_EXE=$exe FIRST_DAY_RUN=$here/../../../scripts/run.sh
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset QT_QPA_PLATFORM
export PYTHONPATH=$here${PYTHONPATH:+:$PYTHONPATH}
"$here/../native_bindings/xvfb_run.sh" -s "-screen 0 1920x1200x24" /usr/bin/python3 "$driver_py" &
xvfb_pid=$!
wait "$xvfb_pid"
status=$?
xvfb_pid=
exit "$status"
