#!/usr/bin/env bash
# SIGTERM, SIGINT and SIGHUP end the panel, and free its one-panel lock, while its X server has
# stopped answering (a remote display, a stopped VNC or SSH session: Xvfb stopped with SIGSTOP
# stands in), so the window's thread is held up on the display: the panel ends with status 0 and a
# new panel may start.
#   stalled_display_test.sh QUORVANE USBIODS_SIM USBIODS_CTL
set -uo pipefail
# shellcheck source=../lib-checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib-checks.sh"
quorvane=$1 sim=$2 ctl=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../scripts/lib-virtual-display.sh
source "$here/../../scripts/lib-virtual-display.sh"
# shellcheck source=../../scripts/lib-simulated-driver.sh
source "$here/../../scripts/lib-simulated-driver.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-stalled-display.XXXXXX")
SIM_PID='' panel=''
cleanup() {
  [[ -n "${XVFB_PID:-}" ]] && kill -CONT "$XVFB_PID" 2>/dev/null
  [[ -n "$panel" ]] && kill -9 "$panel" 2>/dev/null
  [[ -n "$SIM_PID" ]] && kill "$SIM_PID" 2>/dev/null
  stop_virtual_display
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

start_virtual_display "$work" || exit 1
mkdir -p "$work/run" "$work/lock"
chmod 0700 "$work/run" "$work/lock"
# A width that wanders on every read: the panel repaints ten times a second and so keeps writing
# to the X server, whose connection then fills once the server has stopped.
start_simulated_driver "$sim" "$work" --status 68,7b || exit 1
"$ctl" "$work/run/control" drift 200 >/dev/null || exit 1
export XDG_RUNTIME_DIR=$work/run QUORVANE_LOCK_DIR=$work/lock QUORVANE_REGISTRY=$work/registry.reg

lock_free() { flock -n "$work/lock/quorvane.lock" true; }
ended_within() {  # ended_within PID SECONDS: the process has gone within that many seconds
  for _ in $(seq $(($2 * 10))); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

for signal in TERM INT HUP; do
  kill -CONT "$XVFB_PID"
  "$quorvane" >"$work/panel-$signal.log" 2>&1 &
  panel=$!
  if ! wait_for_window Quorvane >/dev/null; then
    check "SIG$signal: the panel appears" false
    cat "$work/panel-$signal.log"
    kill -9 "$panel" 2>/dev/null
    continue
  fi
  check "SIG$signal: the panel holds the lock" test "$(lock_free && echo free)" != free
  kill -STOP "$XVFB_PID"
  sleep 2  # the panel's writes fill its connection to the stopped server
  echo "(SIG$signal: the window's thread waits in $(cat /proc/"$panel"/wchan 2>/dev/null))"
  kill -"$signal" "$panel"
  # The ending's bound is a second; five leave room for a busy machine.
  check "SIG$signal: the panel ends though its display has stopped" ended_within "$panel" 5
  check "SIG$signal: its lock is free for a new panel" lock_free
  if kill -0 "$panel" 2>/dev/null; then
    kill -9 "$panel"
    wait "$panel" 2>/dev/null
    status=killed
  else
    wait "$panel"
    status=$?
  fi
  panel=
  check "SIG$signal: it ends with status 0, not killed (it was $status)" test "$status" = 0
done

finish
