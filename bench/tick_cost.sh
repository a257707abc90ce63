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

ticks=100
warmup=20
modes=(steady)
panel='' floor='' sim='' keep=''
while (($#)); do
  case $1 in
    --ticks) ticks=${2:?}; shift 2 ;;
    --changing) modes=(steady changing); shift ;;
    --panel) panel=$(realpath "${2:?}"); shift 2 ;;
    --floor) floor=$(realpath "${2:?}"); shift 2 ;;
    --sim) sim=$(realpath "${2:?}"); shift 2 ;;
    --keep) keep=$(realpath -m "${2:?}"); shift 2 ;;
    *) echo "usage: $0 [--ticks N] [--changing] [--panel PATH] [--floor PATH] [--sim PATH] [--keep DIR]" >&2
       exit 2 ;;
  esac
done
[[ $ticks =~ ^[1-9][0-9]*$ ]] || { echo "--ticks takes a positive number" >&2; exit 2; }

# The tracers are needed here only, not on the test path.
"$root/scripts/bootstrap.sh" strace valgrind python3
cd "$root"
# shellcheck source=lib-cost.sh
source "$root/bench/lib-cost.sh"
build_measured_programs
report=$root/bench/tick_cost.py

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-tick.XXXXXX")
cleanup() {
  stop_all
  if [[ -n $keep ]]; then
    mkdir -p "$keep"
    (cd "$work" && find . -type f -exec cp --parents {} "$keep" \;)
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# driver DIR MODE: a simulated driver for one program, steady (ready, 1.230uS) or changing.
driver() {
  mkdir -p "$1/xdg"
  chmod 700 "$1/xdg"
  start_simulated_driver "$sim" "$1" --status 68,7B --serial 48879
  started[$SIM_PID]=1
  if [[ $2 == changing ]]; then "$ctl" "$1/run/control" drift 50 >/dev/null; fi
}

requests() { "$ctl" "$1/run/control" state | sed -n 's/.* requests=\([0-9]*\).*/\1/p'; }

# wait_requests DIR COUNT SECONDS: until the driver has had COUNT requests; fails after SECONDS.
wait_requests() {
  local deadline=$((SECONDS + $3))
  while (($(requests "$1") < $2)); do
    if ((SECONDS > deadline)); then
      echo "tick_cost: no $2 requests within $3 s (see $1)" >&2
      return 1
    fi
    sleep 0.2
  done
}

# run_program DIR PROGRAM WRAPPER...: the program offscreen against the driver in DIR.
run_program() {
  local dir=$1 program=$2
  shift 2
  XDG_RUNTIME_DIR=$dir/xdg QUORVANE_LOCK_DIR=$dir/lock QT_QPA_PLATFORM=offscreen QUORVANE_REGISTRY=$dir/registry.reg \
    "$@" "$program" >"$dir/program.log" 2>&1 &
  PROGRAM_PID=$!
  started[$PROGRAM_PID]=1
}

# A tick is one read of the ports, plus a serial number read every tenth: 1.1 requests a tick.
requests_for() { echo $((($1 * 11 + 9) / 10 + 2)); }

# measure_strace NAME PROGRAM MODE: writes $work/MODE/NAME-strace.json.
measure_strace() {
  local dir=$work/$3/$1-strace
  driver "$dir" "$3"
  run_program "$dir" "$2" strace -f -qq -xx -s 256 -o "$dir/trace"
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
  driver "$dir" "$3"
  run_program "$dir" "$2" valgrind --tool=callgrind --vgdb-prefix="$dir/vgdb" \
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
