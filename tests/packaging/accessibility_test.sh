#!/usr/bin/env bash
# What a screen reader reads from the built panel: the panel on a virtual display with
# accessibility on, in a private D-Bus session (the AT-SPI bus is started on demand inside it),
# against a simulated instrument whose state accessibility_check.py changes and checks.
#   accessibility_test.sh QUORVANE USBIODS_SIM USBIODS_CTL
# Runs itself again under dbus-run-session, so neither the test nor the panel ever talks to a
# desktop session's bus.
set -uo pipefail
if [[ -z "${QUORVANE_PRIVATE_BUS:-}" ]]; then
  QUORVANE_PRIVATE_BUS=1 exec dbus-run-session -- "$0" "$@"
fi
quorvane=$1 sim=$2 ctl=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../scripts/lib-virtual-display.sh"
source "$here/../../scripts/lib-simulated-driver.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-a11y.XXXXXX")
sim_pid='' panel_pid=''
cleanup() {
  for pid in $panel_pid $sim_pid; do kill "$pid" 2>/dev/null; done
  stop_virtual_display
  rm -rf "$work"
}
trap cleanup EXIT

start_virtual_display "$work" || exit 1
start_simulated_driver "$sim" "$work" --status 68,7B --serial 48879 || exit 1
sim_pid=$SIM_PID

# Qt's bridge to AT-SPI, on even though no screen reader has asked for it.
XDG_RUNTIME_DIR=$work QUORVANE_LOCK_DIR=$work/lock QUORVANE_REGISTRY=$work/registry.reg \
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 "$quorvane" >"$work/panel.log" 2>&1 &
panel_pid=$!
if ! wait_for_window Quorvane >/dev/null; then
  echo "FAILED: the panel did not appear"
  cat "$work/panel.log"
  exit 1
fi

# Debian's python3 with python3-pyatspi, whatever python3 comes first on PATH.
/usr/bin/python3 "$here/accessibility_check.py" "$ctl" "$work/run/control"
