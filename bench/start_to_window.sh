#!/usr/bin/env bash
# From exec to the window on screen: the panel beside the floor (bench/minimal_label, a plain Qt
# label), taking turns on one virtual display (Xvfb, openbox), so load from elsewhere hits both
# alike; with --other a second build of the panel (an older one, say) takes its turn too. Each
# start is timed from just before exec until the window manager lists a visible window with the
# program's title, looked for without pause (each look costs every program the same millisecond
# or two); then the program is ended. Milliseconds, median and spread of the runs.
#   bench/start_to_window.sh [--runs N] [--panel PATH] [--other PATH] [--floor PATH]
# --runs defaults to 20.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/lib-virtual-display.sh"
source "$root/scripts/lib-simulated-driver.sh"
# shellcheck source=lib-cost.sh
source "$root/bench/lib-cost.sh"
runs=20 panel='' other='' floor='' sim=''
cost_options "[--runs N] [--panel PATH] [--other PATH] [--floor PATH]" "$@"

"$root/scripts/bootstrap.sh"
cd "$root"
build_measured_programs
cost_work start
start_virtual_display "$work"

# start_ms PROGRAM TITLE: milliseconds from exec to its window on screen, or "-" if none came.
start_ms() {
  local program=$1 title=$2 dir started now
  dir=$(mktemp -d "$work/run.XXXXXX")
  started=$(date +%s%N)
  XDG_RUNTIME_DIR=$work QUORVANE_LOCK_DIR=$dir/lock QUORVANE_REGISTRY=$dir/registry.reg \
    "$program" >"$dir/program.log" 2>&1 &
  local pid=$!
  started[$pid]=1
  local deadline=$((SECONDS + 30)) shown=0
  while ((SECONDS < deadline)); do
    if xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1; then shown=1; break; fi
    kill -0 "$pid" 2>/dev/null || break
  done
  now=$(date +%s%N)
  stop "$pid"
  if ((shown)); then echo $(((now - started) / 1000000)); else echo -; fi
}

names=(panel floor) programs=("$panel" "$floor") titles=(Quorvane Minimal)
if [[ -n $other ]]; then names+=(other) programs+=("$other") titles+=(Quorvane); fi
declare -A figures=()
for ((i = 1; i <= runs; i++)); do
  for k in "${!names[@]}"; do
    figures[${names[k]}]+=" $(start_ms "${programs[k]}" "${titles[k]}")"
  done
done

echo "exec to the window on screen, $runs runs each, one virtual display (Xvfb, openbox), ms:"
for k in "${!names[@]}"; do
  # shellcheck disable=SC2086
  summary "$(printf '  %-6s %s:' "${names[k]}" "${programs[k]}")" ${figures[${names[k]}]}
done
