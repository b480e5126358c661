#!/bin/bash
# Runs inside dbus-run-session: starts the accessibility bus of at-spi2-core, shows the mixer scene
# under Xvfb with Qt's accessibility bridge on, and dumps its accessible tree with pyatspi.
#   atspi_dump.sh UISHOT SCRIPT_DIR OUT_PNG
set -u
uishot=$1
here=$2
png=$3
/usr/libexec/at-spi-bus-launcher --launch-immediately &
launcher=$!
sleep 1
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 xvfb-run -a env -u QT_QPA_PLATFORM "$uishot" mixer --size 304x536 \
  --stay-ms 20000 -o "$png" >/dev/null 2>&1 &
app=$!
/usr/bin/python3 "$here/atspi_dump.py" kavrel
status=$?
kill "$app" 2>/dev/null
wait "$app" 2>/dev/null
kill "$launcher" 2>/dev/null
exit $status
