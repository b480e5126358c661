#!/bin/bash
# Runs inside dbus-run-session: starts the accessibility bus of at-spi2-core, shows a scene of the
# screenshot tool under Xvfb with Qt's accessibility bridge on, and dumps its accessible tree with
# pyatspi (atspi_dump.py beside this script).
#   atspi_dump.sh UISHOT OUT_PNG SCENE [SCENE OPTIONS...]
set -u
uishot=$1
png=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
# The accessibility bus puts its socket under the runtime folder (else a fixed one in the home
# folder): a folder of this run's own keeps runs side by side from taking each other's bus.
runtime=$(mktemp -d)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
trap 'rm -rf "$runtime"' EXIT
/usr/libexec/at-spi-bus-launcher --launch-immediately &
launcher=$!
sleep 1
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$here/xvfb_run.sh" env -u QT_QPA_PLATFORM "$uishot" "$@" \
  --stay-ms 20000 -o "$png" >/dev/null 2>&1 &
app=$!
/usr/bin/python3 "$here/atspi_dump.py" kavrel
status=$?
# The runner ends the tool and its X server on a terminate, and waits for both.
kill -TERM "$app" 2>/dev/null
wait "$app" 2>/dev/null
kill "$launcher" 2>/dev/null
exit $status
