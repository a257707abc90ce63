#!/usr/bin/env bash
# The Windows panel under the driver's faults, under Wine: the device unplugged and plugged back;
# a driver whose DeviceIoControl never returns, while the window keeps answering and the serial
# label turns red; Escape while a command is stuck in the driver; a new panel after that one, still
# on the hung driver, that follows the driver when it answers again. Colours are read off the
# screen. Called by run-wine-tests.sh inside its Wine session (WINE, WINEPREFIX and DISPLAY
# exported; the usbiods-wdm driver started, DeviceName registered); leaves the driver steady and
# plugged in.
#   fault_test.sh BUILD_DIR WORK_DIR
set -uo pipefail
# shellcheck source=../lib-checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib-checks.sh"
# shellcheck source=../../scripts/lib-wine-session.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib-wine-session.sh"

build=$1
work=$2

[[ -n "${DISPLAY:-}" ]] || { echo "fault_test: no DISPLAY: run it through run-wine-tests.sh" >&2; exit 1; }

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  ctl mode steady plug
}
trap cleanup EXIT

serial_line() { grep -E '^control class=Static .* text=(USB s/n: |Not connected to USB!|Checking for USB)' <<<"$1"; }
red_in() { sed -n 's/.* red=\([0-9]*\) .*/\1/p' <<<"$1"; }
# wait_for TEXT SECONDS: true once a control shows exactly TEXT; what the probe saw in $state.
wait_for() { state=$(probe --wait "$2" --until "$1"); }
# start_fault_panel LOG: the panel, ended on the way out; sets panel_pid and window.
start_fault_panel() {
  start_panel "$build/quorvane.exe" "$1"
  pids+=("$panel_pid")
}

ctl mode steady plug status 68 7B serial 48879
start_fault_panel "$work/fault-panel.log"
check "a window titled Quorvane" test -n "$window"
check "the serial number is shown" wait_for 'USB s/n: 48879' 30
check "in black: no red pixels in the serial label" test "$(red_in "$(serial_line "$state")")" = 0

ctl unplug
check "unplugged: Not connected to USB!" wait_for 'Not connected to USB!' 15
echo "$(serial_line "$state")"
check "in red" test "$(red_in "$(serial_line "$state")")" -gt 0
check "unplugged: the width of an all-zero status" grep -q 'text=0.000uS$' <<<"$state"
ctl plug
check "plugged back: the serial number again" wait_for 'USB s/n: 48879' 15
check "in black again" test "$(red_in "$(serial_line "$state")")" = 0
check "plugged back: the width again" grep -q 'text=1.230uS$' <<<"$state"

# The driver keeps every command from now on: the panel's command thread stays in the kernel.
hung_at=$(now_ms)
ctl mode hang
check "hung: Not connected to USB!" wait_for 'Not connected to USB!' 15
echo "hang to red: $(($(now_ms) - hung_at)) ms (the command's bound is a second)"
check "in red" test "$(red_in "$(serial_line "$state")")" -gt 0
for look in 1 2 3; do
  sleep 0.5
  state=$(probe)
  check "hung, look $look: the window answers its messages" grep -q '^responds=1$' <<<"$state"
done

check "Escape is typed into the panel while a command is stuck" press_keys "$window" Escape
if wait_for_exit "$panel_pid" 15; then
  echo "ok: Escape ends the panel while a command is stuck in the driver"
  passed=$((passed + 1))
else
  echo "FAILED: the panel still runs after Escape"
  failures=$((failures + 1))
fi

start_fault_panel "$work/fault-second-panel.log"
check "a new panel comes up after it, the driver still hung" test -n "$window"
check "it shows the hung driver: Not connected to USB!" wait_for 'Not connected to USB!' 15
check "in red" test "$(red_in "$(serial_line "$state")")" -gt 0
ctl mode steady
check "the driver answers again: the serial number" wait_for 'USB s/n: 48879' 15
check "in black" test "$(red_in "$(serial_line "$state")")" = 0
check "Escape is typed into the new panel" press_keys "$window" Escape
check "it ends" wait_for_exit "$panel_pid" 15
finish
