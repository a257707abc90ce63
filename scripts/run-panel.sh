#!/usr/bin/env bash
# Sets up a fresh Debian 12 or 13 machine, builds Quorvane and runs the panel against the
# simulated instrument (its demo scenario), with a private registry file. The driver stops when
# the panel ends.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

"$root/scripts/bootstrap.sh"
cmake --preset release >/dev/null
cmake --build --preset release --target quorvane usbiods-sim

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  cat >&2 <<'MSG'
run-panel: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).
The panel is a desktop window. Without a desktop, run it on a virtual display:
  xvfb-run -a scripts/run-panel.sh
or take a picture of it: scripts/screenshot.sh panel.png
MSG
  exit 2
fi

# shellcheck source=lib-virtual-display.sh
source "$root/scripts/lib-virtual-display.sh"
# shellcheck source=lib-simulated-driver.sh
source "$root/scripts/lib-simulated-driver.sh"

bin="$root/build/release"
rundir=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-run.XXXXXX")
SIM_PID=
cleanup() {
  if [[ -n "$SIM_PID" ]]; then kill "$SIM_PID" 2>/dev/null || true; wait "$SIM_PID" 2>/dev/null || true; fi
  rm -rf "$rundir"
}
trap cleanup EXIT

start_simulated_driver "$bin/tools/usbiods-sim/usbiods-sim" "$rundir" --serial 48879 --demo
echo "run-panel: simulated instrument on $rundir/run/usbiods0 (control: $rundir/run/control)"
echo "run-panel: press Escape in the panel to end it"
QUORVANE_REGISTRY="$rundir/registry.reg" "$bin/src/ui/qt/quorvane"
