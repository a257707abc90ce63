#!/usr/bin/env bash
# The panel's cost per tick beside the floor's (bench/minimal_label: the same device I/O in bare
# system calls), in figures that CPU noise does not move: system calls per command and per steady
# tick (strace -f) and user-space instructions per steady tick (callgrind), over a fixed number of
# ticks after a warm-up. Offscreen; each program has a simulated driver of its own.
#   bench/tick_cost.sh [--ticks N] [--changing] [--panel PATH] [--floor PATH] [--sim PATH] [--keep DIR]
# --changing also measures an instrument whose width changes every tick; --panel measures another
# build of the panel (an older one, say) against this build's floor and driver; --keep DIR keeps
# the traces and callgrind dumps there (callgrind_annotate reads the dumps).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/lib-virtual-display.sh"
source "$root/scripts/lib-simulated-driver.sh"

# shellcheck source=lib-cost.sh
source "$root/bench/lib-cost.sh"
ticks=100
warmup=20
changing=0
panel='' floor='' sim='' keep=''
cost_options "[--ticks N] [--changing] [--panel PATH] [--floor PATH] [--sim PATH] [--keep DIR]" "$@"
modes=(steady)
((changing)) && modes=(steady changing)

# The tracers are needed here only, not on the test path.
"$root/scripts/bootstrap.sh" strace valgrind python3
cd "$root"
build_measured_programs
report=$root/bench/tick_cost.py
export QT_QPA_PLATFORM=offscreen

cost_work tick
keep_cost_work() {
  if [[ -n $keep ]]; then
    mkdir -p "$keep"
    (cd "$work" && find . -type f -exec cp --parents {} "$keep" \;)
  fi
}

# A tick is one read of the ports, plus a serial number read every tenth: 1.1 requests a tick.
requests_for() { echo $((($1 * 11 + 9) / 10 + 2)); }

# measure_strace NAME PROGRAM MODE: writes $work/MODE/NAME-strace.json.
measure_strace() {
  local dir=$work/$3/$1-strace
  start_cost_driver "$dir" "$3"
  run_measured "$dir" "$2" strace -f -qq -xx -s 256 -o "$dir/trace"
  local tracer=$PROGRAM_PID
  wait_requests "$dir" "$(requests_for $((warmup + ticks + 3)))" 300
  # strace started with a program blocks the signals that would end it: end the program instead.
  local traced
  traced=$(ps -o pid= --ppid "$tracer" | tr -d ' ')
  [[ -n $traced ]] && kill "$traced"
  wait "$tracer" 2>/dev/null || true
  unset "started[$tracer]"
  stop "$SIM_PID"
  python3 "$report" strace "$dir/trace" "$dir/registry.reg" "$warmup" "$ticks" >"$work/$3/$1-strace.json"
}

# measure_callgrind NAME PROGRAM MODE: writes $work/MODE/NAME-callgrind.json.
measure_callgrind() {
  local dir=$work/$3/$1-callgrind
  start_cost_driver "$dir" "$3"
  run_measured "$dir" "$2" valgrind --tool=callgrind --vgdb-prefix="$dir/vgdb" \
    --callgrind-out-file="$dir/callgrind.out"
  local pid=$PROGRAM_PID
  wait_requests "$dir" "$(requests_for "$warmup")" 300
  callgrind_control --vgdb-prefix="$dir/vgdb" --zero "$pid" >"$dir/control.log" 2>&1
  local from
  from=$(requests "$dir")
  wait_requests "$dir" $((from + $(requests_for "$ticks") - 2)) 300
  callgrind_control --vgdb-prefix="$dir/vgdb" --dump=window "$pid" >>"$dir/control.log" 2>&1
  stop "$pid"
  stop "$SIM_PID"
  python3 "$report" callgrind "$dir/callgrind.out.1" >"$work/$3/$1-callgrind.json"
}

echo "panel: $panel"
echo "floor: $floor"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
for mode in "${modes[@]}"; do
  for name in panel floor; do
    program=$panel
    [[ $name == floor ]] && program=$floor
    measure_strace "$name" "$program" "$mode"
    measure_callgrind "$name" "$program" "$mode"
  done
  echo
  python3 "$report" table "== $mode instrument: $ticks ticks after $warmup of warm-up, offscreen ==" "$work/$mode"
done
echo
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
