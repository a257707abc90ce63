#!/usr/bin/env bash
# The panel and the simulated driver write nothing outside their runtime directories: a run with
# an empty home and temporary directory leaves both empty.
#   no_stray_files_test.sh QUORVANE USBIODS_SIM
set -uo pipefail
quorvane=$1 sim=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-stray.XXXXXX")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../scripts/lib-virtual-display.sh
source "$here/../../scripts/lib-virtual-display.sh"
# shellcheck source=../../scripts/lib-simulated-driver.sh
source "$here/../../scripts/lib-simulated-driver.sh"
SIM_PID= panel_pid=
cleanup() {
  for pid in $panel_pid $SIM_PID; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/home" "$scratch/tmp" "$scratch/run"
chmod 0700 "$scratch/run"
export HOME=$scratch/home TMPDIR=$scratch/tmp XDG_RUNTIME_DIR=$scratch/run QUORVANE_LOCK_DIR=$scratch/run QT_QPA_PLATFORM=offscreen
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME

start_simulated_driver "$sim" "$scratch" --demo || exit 1
QUORVANE_REGISTRY=$scratch/registry.reg "$quorvane" >/dev/null 2>&1 &
panel_pid=$!
sleep 3  # long enough for thirty ticks and three serial-number reads
alive=yes
kill -0 "$panel_pid" 2>/dev/null || alive=no
kill "$panel_pid" "$SIM_PID" 2>/dev/null
wait "$panel_pid" "$SIM_PID" 2>/dev/null
panel_pid= SIM_PID=

failures=0
if [[ $alive != yes ]]; then echo "FAILED: the panel did not keep running"; failures=1; fi
stray=$(find "$scratch/home" "$scratch/tmp" -mindepth 1 2>/dev/null)
if [[ -n "$stray" ]]; then
  echo "FAILED: written outside the runtime directory:"
  echo "$stray"
  failures=1
fi
outside=$(find "$scratch/run" -mindepth 1 ! -path "$scratch/run/usbiods*" ! -name control ! -name 'quorvane.lock' 2>/dev/null)
if [[ -n "$outside" ]]; then
  echo "FAILED: unexpected files in the runtime directory:"
  echo "$outside"
  failures=1
fi
((failures == 0)) && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit "$failures"
