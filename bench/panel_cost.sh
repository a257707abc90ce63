#!/usr/bin/env bash
# Prints the panel's CPU use (percent of one core) and peak memory while it polls the simulated
# driver, beside the same figures for a minimal Qt window whose one label a 100 ms timer rewrites.
#   bench/panel_cost.sh [SECONDS]      (default 30)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/lib-display.sh"
seconds=${1:-30}

"$root/scripts/bootstrap.sh"
cmake --preset release >/dev/null
cmake --build --preset release --target quorvane usbiods-sim minimal_label >/dev/null
build=$root/build/release

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-cost.XXXXXX")
sim_pid=
cleanup() {
  [[ -n "$sim_pid" ]] && kill "$sim_pid" 2>/dev/null
  stop_virtual_display
  rm -rf "$work"
}
trap cleanup EXIT
start_virtual_display "$work"

start_simulated_driver "$build/tools/usbiods-sim/usbiods-sim" "$work" --serial 48879 --demo
sim_pid=$SIM_PID

ticks_per_second=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# measure NAME COMMAND...: runs the program for the given time and prints its figures.
measure() {
  local name=$1
  shift
  XDG_RUNTIME_DIR=$work QUORVANE_REGISTRY="$work/registry.reg" "$@" &
  local pid=$!
  sleep 2  # start-up is not part of the steady cost
  local start
  start=$(cpu_ticks "$pid")
  sleep "$seconds"
  local end rss
  end=$(cpu_ticks "$pid")
  rss=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  awk -v n="$name" -v t=$((end - start)) -v hz="$ticks_per_second" -v s="$seconds" -v r="$rss" \
    'BEGIN { printf "%-22s CPU %5.2f %% of one core   peak RSS %6.1f MiB\n", n, 100 * t / hz / s, r / 1024 }'
}

echo "over ${seconds} s on a virtual display, driver demo scenario:"
measure "quorvane panel" "$build/src/ui/qt/quorvane"
measure "minimal Qt label" "$build/bench/minimal_label"
