#!/usr/bin/env bash
# The built panel on a virtual display with a window manager: one instance only, stays above a
# window raised after it, cannot be resized, and Escape ends it even while the driver hangs.
#   display_test.sh QUORVANE USBIODS_SIM USBIODS_CTL
set -uo pipefail
# shellcheck source=../../lib-checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../lib-checks.sh"
quorvane=$1 sim=$2 ctl=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../../scripts/lib-virtual-display.sh"
source "$here/../../../scripts/lib-simulated-driver.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-display.XXXXXX")
sim_pid= panel_pid= other_pid=
cleanup() {
  for pid in $panel_pid $other_pid $sim_pid; do kill "$pid" 2>/dev/null; done
  stop_virtual_display
  rm -rf "$work"
}
trap cleanup EXIT

start_virtual_display "$work" || exit 1
start_simulated_driver "$sim" "$work" --serial 123 --status 80,7B || exit 1
sim_pid=$SIM_PID
export XDG_RUNTIME_DIR=$work QUORVANE_LOCK_DIR=$work/lock QUORVANE_REGISTRY=$work/registry.reg

"$quorvane" &
panel_pid=$!
panel=$(wait_for_window Quorvane) || { echo "FAILED: the panel did not appear"; exit 1; }

# A second start ends at once without a window; the first runs on.
timeout 20 "$quorvane"
second_status=$?
check "a second instance exits at once with status 0" test "$second_status" -eq 0
check "the first instance still runs" kill -0 "$panel_pid"
check "there is still exactly one panel window" \
  test "$(xdotool search --onlyvisible --name '^Quorvane$' | wc -l)" -eq 1

# With nowhere to keep its lock, a panel still runs, and says why once.
echo "not a directory" >"$work/not-a-directory"
QUORVANE_LOCK_DIR=$work/not-a-directory "$quorvane" 2>"$work/unlocked.err" &
other_pid=$!
check "a panel without a lock still opens its window" \
  bash -c "for _ in \$(seq 100); do [[ \$(xdotool search --onlyvisible --name '^Quorvane\$' | wc -l) == 2 ]] && exit 0; sleep 0.1; done; exit 1"
kill -TERM "$other_pid"
wait_for_exit "$other_pid" 10
other_pid=
check "it says once on stderr that it has no lock" \
  test "$(grep -c 'nowhere to keep the lock that allows one panel per user' "$work/unlocked.err")" = 1

# Topmost: a window raised and activated after the panel still stays below it.
xmessage -geometry 600x400+0+0 -name cover "a window on top of everything" &
other_pid=$!
cover=$(wait_for_window cover) || cover=$(wait_for_window xmessage)
xdotool windowactivate --sync "$cover" 2>/dev/null
xdotool windowraise "$cover"
sleep 0.5
stacking() { xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g'; }
top_of_stack=$(stacking | awk '{print $NF}')
check "the panel stays above a window raised after it" test "$((top_of_stack))" -eq "$panel"
check "the panel asks the window manager to keep it above" \
  bash -c "xprop -id $panel _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE"

# Fixed size: the hints pin the size and a resize request changes nothing.
geometry() { xdotool getwindowgeometry "$panel" | awk '/Geometry/ {print $2}'; }
before=$(geometry)
xdotool windowsize "$panel" 500 400
sleep 0.5
check "the panel cannot be resized (was $before, now $(geometry))" test "$(geometry)" = "$before"
check "the size hints pin minimum and maximum" \
  bash -c "xprop -id $panel WM_NORMAL_HINTS | grep -q 'program specified minimum size' && xprop -id $panel WM_NORMAL_HINTS | grep -q 'program specified maximum size'"

check "the window manager offers no maximise or resize" \
  bash -c "! xprop -id $panel _NET_WM_ALLOWED_ACTIONS | grep -qE 'MAXIMIZE|RESIZE'"

# A hung driver slows the panel but Escape still ends it.
"$ctl" "$work/run/control" fault hang >/dev/null
sleep 1.5
check "Escape is typed into the panel" press_keys "$panel" Escape
check "Escape ends the panel while the driver hangs" wait_for_exit "$panel_pid" 10
panel_pid=

finish
