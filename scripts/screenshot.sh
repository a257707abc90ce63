#!/usr/bin/env bash
# Takes a picture of the panel, with its window frame, on a private virtual display against the
# simulated instrument in a given state.
#   scripts/screenshot.sh OUT.png [usbiods-sim options...]     e.g. --status 68,7B --serial 48879
# Options after OUT.png go to the simulated driver; --no-device starts it unplugged.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/lib-virtual-display.sh"
source "$root/scripts/lib-simulated-driver.sh"
out=$(realpath -m "${1:?usage: $0 OUT.png [usbiods-sim options...]}")
shift
sim_args=()
for arg in "$@"; do
  if [[ $arg == --no-device ]]; then sim_args+=(--unplugged); else sim_args+=("$arg"); fi
done
settle=${SCREENSHOT_SETTLE_SECONDS:-2}

build=${QUORVANE_BUILD_DIR:-$root/build/release}
if [[ ! -x "$build/src/ui/qt/quorvane" || ! -x "$build/tools/usbiods-sim/usbiods-sim" ]]; then
  "$root/scripts/bootstrap.sh"
  cmake --preset release >/dev/null
  cmake --build --preset release --target quorvane usbiods-sim >/dev/null
  build=$root/build/release
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-shot.XXXXXX")
sim_pid= panel_pid=
cleanup() {
  [[ -n "$panel_pid" ]] && kill "$panel_pid" 2>/dev/null
  [[ -n "$sim_pid" ]] && kill "$sim_pid" 2>/dev/null
  stop_virtual_display
  rm -rf "$work"
}
trap cleanup EXIT

start_virtual_display "$work"
start_simulated_driver "$build/tools/usbiods-sim/usbiods-sim" "$work" "${sim_args[@]}"
sim_pid=$SIM_PID

XDG_RUNTIME_DIR=$work QUORVANE_LOCK_DIR=$work/lock QUORVANE_REGISTRY="$work/registry.reg" "$build/src/ui/qt/quorvane" &
panel_pid=$!
window=$(wait_for_window Quorvane) || { echo "screenshot: the panel did not appear" >&2; exit 1; }
# Long enough for the first serial-number refresh and a few status ticks.
sleep "$settle"

# The frame's geometry, so the picture shows the window as a user sees it.
frame=$(xwininfo -id "$window")
x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$frame")
y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$frame")
w=$(awk '/Width:/ {print $2}' <<<"$frame")
h=$(awk '/Height:/ {print $2}' <<<"$frame")
read -r left right top bottom < <(xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ',')
left=${left:-0} right=${right:-0} top=${top:-0} bottom=${bottom:-0}
mkdir -p "$(dirname "$out")"
import -window root -crop "$((w + left + right))x$((h + top + bottom))+$((x - left))+$((y - top))" +repage "$out"
echo "screenshot: $out"
