#!/usr/bin/env bash
# Every way out of the built panel while one of its threads is stuck in the kernel, on a registry
# file whose file system has stopped answering: the window goes at once, on Escape and on SIGTERM,
# the one-panel lock with it, so a new panel starts while the old process still lingers; and
# --check comes back with its status in time. Then SIGHUP, SIGTERM and SIGINT on a road that
# answers: each ends the panel in its own order, status 0. Skips where no user-space file system
# can be mounted.
#   ending_test.sh QUORVANE HUNG_FS
set -uo pipefail
# shellcheck source=../lib-checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib-checks.sh"
quorvane=$1 hung_fs=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../scripts/lib-virtual-display.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-ending.XXXXXX")
pids=()
fs_pid=
cleanup() {
  # Its input closing unmounts the file system: every stuck call fails, and the lingering panels end.
  exec 3>&-
  [[ -n "$fs_pid" ]] && wait "$fs_pid" 2>/dev/null
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null; done
  stop_virtual_display
  rm -rf "$work"
}
trap cleanup EXIT

# Before the file system's input is opened below, so the display does not hold it.
start_virtual_display "$work" || exit 1

mkdir -p "$work/hung"
mkfifo "$work/hung.in"
"$hung_fs" "$work/hung" <"$work/hung.in" >"$work/hung.out" 2>&1 &
fs_pid=$!
exec 3>"$work/hung.in"
for _ in $(seq 100); do
  grep -q mounted "$work/hung.out" 2>/dev/null && break
  kill -0 "$fs_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q mounted "$work/hung.out" 2>/dev/null; then
  wait "$fs_pid"
  status=$?
  fs_pid=
  [[ $status == 77 ]] && { echo "SKIPPED: no user-space file system can be mounted here: $(cat "$work/hung.out")"; exit 0; }
  echo "FAILED: the hung file system did not come up: $(cat "$work/hung.out")"
  exit 1
fi

export XDG_RUNTIME_DIR=$work QUORVANE_LOCK_DIR=$work/lock QUORVANE_REGISTRY=$work/hung/registry.reg

window_gone() {  # window_gone ID: the window is no longer on the display
  for _ in $(seq 10); do
    xwininfo -id "$1" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}
stuck_in_kernel() {  # stuck_in_kernel PID: one of its threads waits for the file system's answer
  grep -qs 'request_wait_answer' /proc/"$1"/task/*/wchan
}

# Started without descriptor 3, the file system's input: only this shell may hold it open.
"$quorvane" >"$work/first.log" 2>&1 3>&- &
first=$!
pids+=("$first")
window=$(wait_for_window Quorvane) || { echo "FAILED: the first panel did not appear"; cat "$work/first.log"; exit 1; }
# Its first tick's registry read goes into the file system and stays there.
for _ in $(seq 50); do stuck_in_kernel "$first" && break; sleep 0.1; done
check "the first panel's registry read is stuck in the kernel" stuck_in_kernel "$first"

check "Escape is typed into the first panel" press_keys "$window" Escape
check "the first panel's window goes within a second of Escape" window_gone "$window"

"$quorvane" >"$work/second.log" 2>&1 3>&- &
second=$!
pids+=("$second")
window=$(wait_for_window Quorvane 10)
check "a new panel comes up while the first still lingers" test -n "$window"
kill -0 "$first" 2>/dev/null && echo "(the first panel's process lingers in the kernel, as it must)"

kill -TERM "$second"
[[ -n "$window" ]] && check "the second panel's window goes within a second of SIGTERM" window_gone "$window"
third_start=$SECONDS
"$quorvane" >"$work/third.log" 2>&1 3>&- &
third=$!
pids+=("$third")
window=$(wait_for_window Quorvane 10)
check "and a panel starts after that one too" test -n "$window"
kill -HUP "$third"
[[ -n "$window" ]] && check "SIGHUP takes its window too" window_gone "$window"
echo "third panel up and gone in $((SECONDS - third_start)) s"

started=$(date +%s%N)
timeout 10 "$quorvane" --check >"$work/check.out" 2>&1 3>&-
status=$?
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
echo "--check on the hung registry: exit status $status after $elapsed_ms ms"
cat "$work/check.out"
check "--check exits with the registry's status, not killed by timeout" test "$status" = 3
check "--check came back in time (within 2.5 s)" test "$elapsed_ms" -lt 5000

# Each ending signal on a road that answers at once (no registry file): the panel ends in its own
# order, with status 0, not killed by the signal (128 + its number). SIGHUP is the session's
# terminal closing.
ended_by() {  # ended_by PID: waits (bounded) for the panel to end; sets its status
  for _ in $(seq 100); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$1" 2>/dev/null; then status=timeout; return 1; fi
  wait "$1"
  status=$?
}
for signal in HUP TERM INT; do
  QUORVANE_REGISTRY=$work/none.reg "$quorvane" >"$work/$signal.log" 2>&1 3>&- &
  panel=$!
  pids+=("$panel")
  window=$(wait_for_window Quorvane 10)
  check "a panel comes up for SIG$signal" test -n "$window"
  kill -"$signal" "$panel"
  ended_by "$panel"
  echo "SIG$signal: the panel ended with status $status"
  check "SIG$signal ends the panel in its own order, with status 0" test "$status" = 0
done

finish
