#!/usr/bin/env bash
# The built panel at scale factors 1 and 2 on a virtual display with a window manager, against a
# simulated instrument; high_dpi_check.py does the measuring.
#   high_dpi_test.sh QUORVANE USBIODS_SIM USBIODS_CTL ICON_16_PNG
set -uo pipefail
quorvane=$1 sim=$2 ctl=$3 icon=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../scripts/lib-virtual-display.sh"
source "$here/../../scripts/lib-simulated-driver.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-dpi.XXXXXX")
sim_pid=
cleanup() {
  [[ -n "$sim_pid" ]] && kill "$sim_pid" 2>/dev/null
  stop_virtual_display
  rm -rf "$work"
}
trap cleanup EXIT

start_virtual_display "$work" || exit 1
start_simulated_driver "$sim" "$work" --serial 48879 || exit 1
sim_pid=$SIM_PID

/usr/bin/python3 "$here/high_dpi_check.py" "$quorvane" "$ctl" "$work/run/control" \
  "$work/registry.reg" "$work" "$icon"
