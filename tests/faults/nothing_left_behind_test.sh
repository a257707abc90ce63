#!/usr/bin/env bash
# The panel on a desktop without a session bus or a runtime directory starts nothing that outlives
# it and makes nothing outside its own places: no dbus-launch or dbus-daemon of D-Bus's autolaunch,
# during its run or after; no runtime directory made under $TMPDIR, where it names a missing one,
# or changed where it names one open to others.
#   nothing_left_behind_test.sh QUORVANE
set -uo pipefail
# shellcheck source=../lib-checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib-checks.sh"
quorvane=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../scripts/lib-virtual-display.sh
source "$here/../../scripts/lib-virtual-display.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-left-behind.XXXXXX")
panel=
cleanup() {
  [[ -n "$panel" ]] && kill -9 "$panel" 2>/dev/null
  for pid in $(bus_processes); do kill "$pid" 2>/dev/null; done
  stop_virtual_display
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
start_virtual_display "$work" || exit 1

# The D-Bus processes started for this display: an autolaunched bus is started with its DISPLAY.
bus_processes() {
  local pid
  for pid in $(pgrep -f 'dbus-(launch|daemon)'); do
    grep -qzx "DISPLAY=$DISPLAY" /proc/"$pid"/environ 2>/dev/null && echo "$pid"
  done
}
no_bus_processes() { [[ -z "$(bus_processes)" ]]; }
command -v dbus-launch >/dev/null || echo "(no dbus-launch here: nothing could autolaunch a bus)"

# run_panel NAME: the panel for three seconds (thirty ticks) in an environment of the case's, then
# SIGTERM; a home, a temporary directory and a lock directory of its own.
run_panel() {
  mkdir -p "$work/$1/home" "$work/$1/tmp" "$work/$1/lock"
  chmod 0700 "$work/$1/lock"
  HOME=$work/$1/home TMPDIR=$work/$1/tmp QUORVANE_LOCK_DIR=$work/$1/lock QUORVANE_REGISTRY=$work/none.reg \
    "$quorvane" >"$work/$1.log" 2>&1 &
  panel=$!
  sleep 3
  check "$1: the panel runs" kill -0 "$panel"
  check "$1: no D-Bus process started for it" no_bus_processes
  kill "$panel"
  wait "$panel"
  panel=
  sleep 1  # an autolaunched bus forks away from the panel; give it the time to show
  check "$1: no D-Bus process left after it" no_bus_processes
  check "$1: it said nothing on its way" test ! -s "$work/$1.log"
  [[ -s "$work/$1.log" ]] && cat "$work/$1.log"
}
empty() { [[ -z "$(find "$1" -mindepth 1 2>/dev/null)" ]]; }

unset DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR
run_panel "no runtime directory"
check "no runtime directory: nothing made under TMPDIR" empty "$work/no runtime directory/tmp"

export XDG_RUNTIME_DIR="$work/missing/run"
run_panel "a missing runtime directory"
check "a missing runtime directory: not made" test ! -e "$work/missing"
check "a missing runtime directory: nothing made under TMPDIR" empty "$work/a missing runtime directory/tmp"

mkdir -p "$work/open"
chmod 0755 "$work/open"
export XDG_RUNTIME_DIR="$work/open"
run_panel "a runtime directory open to others"
check "a runtime directory open to others: left as it was" test "$(stat -c %a "$work/open")" = 755
check "a runtime directory open to others: nothing made in it" empty "$work/open"

finish
