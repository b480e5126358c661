#!/bin/sh
# Runs a command against an X server (Xvfb) of its own and ends the server after it.
#   xvfb_run.sh [-s "SERVER ARGS"] COMMAND [ARGS...]
# The server takes the first free display number itself (-displayfd), so runs started side by side
# never share one or miss one. xvfb-run -a guesses a free number from the lock files and retries
# when the server refuses it; with a dozen runs starting at once it used up its ten tries and then
# ran the command anyway, against a display no server held ("could not connect to display").
# The command's exit status is this script's. The server is waited for before the script ends, so
# its number is free again by then. A terminate ends the command and the server.
set -u
server_args="-screen 0 1280x1024x24"
if [ "${1:-}" = "-s" ]; then
  [ $# -ge 2 ] || { echo "xvfb_run: -s needs the server's arguments" >&2; exit 2; }
  server_args=$2
  shift 2
fi
[ $# -gt 0 ] || { echo "usage: xvfb_run.sh [-s \"SERVER ARGS\"] COMMAND [ARGS...]" >&2; exit 2; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-xvfb.XXXXXX") || exit 1
server=
command_pid=
stop() {
  if [ -n "$command_pid" ]; then
    kill -TERM "$command_pid" 2>/dev/null
    wait "$command_pid" 2>/dev/null
  fi
  if [ -n "$server" ]; then
    kill -TERM "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap 'stop; exit 129' HUP
trap 'stop; exit 130' INT
trap 'stop; exit 143' TERM

# The server takes every cookie of the file it is given, whatever display an entry names; the
# client's entry names the display the server took.
cookie=$(mcookie) || { rm -rf "$dir"; exit 1; }
: >"$dir/Xauthority"
xauth -q -f "$dir/Xauthority" add :0 . "$cookie" || { rm -rf "$dir"; exit 1; }
mkfifo "$dir/display" || { rm -rf "$dir"; exit 1; }
# shellcheck disable=SC2086 # the server's arguments are words
Xvfb -displayfd 3 -nolisten tcp -auth "$dir/Xauthority" $server_args 3>"$dir/display" >"$dir/server.log" 2>&1 &
server=$!
# The server writes its number once it takes connections; one that fails closes the pipe first.
display=
read -r display <"$dir/display"
if [ -z "$display" ]; then
  echo "xvfb_run: the X server did not start:" >&2
  cat "$dir/server.log" >&2
  stop
  exit 1
fi
xauth -q -f "$dir/Xauthority" add ":$display" . "$cookie"

# The command runs in the background so that a terminate reaches the trap at once; it keeps this
# script's standard input (a background command would get /dev/null).
exec 4<&0
DISPLAY=:$display XAUTHORITY=$dir/Xauthority "$@" 0<&4 4<&- &
command_pid=$!
exec 4<&-
wait "$command_pid"
status=$?
command_pid=
stop
exit "$status"
