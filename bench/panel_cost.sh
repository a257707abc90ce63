#!/usr/bin/env bash
# The panel's CPU and memory beside the floor's, measured side by side: the panel and
# bench/minimal_label (the same device I/O every 100 ms in bare system calls, on a plain Qt label)
# run at the same time on the same display, each against a simulated driver of its own, so load
# from elsewhere hits both alike. Rounds of SECONDS each, for a steady instrument (nothing on the
# panel changes) and a changing one (the width moves every tick); per round the ratio of CPU
# used, panel / floor, then the median and spread of the rounds and the memory of both.
#   bench/panel_cost.sh [SECONDS] [--rounds N] [--offscreen] [--steady] [--panel PATH] [--floor PATH] [--sim PATH]
# SECONDS defaults to 30 and --rounds to 3. CPU is utime + stime of /proc/PID/stat, counted in
# clock ticks (10 ms): a round should hold many of the floor's ticks, so prefer long rounds. The
# "fine" column is the same ratio from the threads' run time in nanoseconds (/proc/PID/task/*/schedstat).
# --panel measures another build of the panel (an older one, say) against this build's floor.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/lib-display.sh"

seconds=30
rounds=3
offscreen=0
modes=(steady changing)
panel= floor= sim=
while (($#)); do
  case $1 in
    --rounds) rounds=${2:?}; shift 2 ;;
    --offscreen) offscreen=1; shift ;;
    --steady) modes=(steady); shift ;;
    --panel) panel=$(realpath "${2:?}"); shift 2 ;;
    --floor) floor=$(realpath "${2:?}"); shift 2 ;;
    --sim) sim=$(realpath "${2:?}"); shift 2 ;;
    [0-9]*) seconds=$1; shift ;;
    *) echo "usage: $0 [SECONDS] [--rounds N] [--offscreen] [--steady] [--panel PATH] [--floor PATH] [--sim PATH]" >&2
       exit 2 ;;
  esac
done
[[ $seconds =~ ^[1-9][0-9]*$ && $rounds =~ ^[1-9][0-9]*$ ]] || { echo "SECONDS and --rounds take positive numbers" >&2; exit 2; }

"$root/scripts/bootstrap.sh"
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release -j2 --target quorvane usbiods-sim usbiods-ctl minimal_label >/dev/null
build=$root/build/release
panel=${panel:-$build/src/ui/qt/quorvane}
floor=${floor:-$build/bench/minimal_label}
sim=${sim:-$build/tools/usbiods-sim/usbiods-sim}
ctl=$build/tools/usbiods-ctl/usbiods-ctl

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-cost.XXXXXX")
declare -A started=()  # processes of ours still running, by id
stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  unset "started[$1]"
}
cleanup() {
  for pid in "${!started[@]}"; do stop "$pid"; done
  stop_virtual_display
  rm -rf "$work"
}
trap cleanup EXIT
if ((offscreen)); then
  export QT_QPA_PLATFORM=offscreen
  display="offscreen"
else
  start_virtual_display "$work"
  display="one virtual display (Xvfb, openbox)"
fi

hz=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
run_nanoseconds() { cat /proc/"$1"/task/*/schedstat | awk '{sum += $1} END {printf "%d\n", sum}'; }
requests() { "$ctl" "$1/run/control" state | sed -n 's/.* requests=\([0-9]*\).*/\1/p'; }
memory_kib() { awk -v key="$2:" '$1 == key {print $2}' "/proc/$1/status"; }

# start DIR MODE PROGRAM: a driver for one program (steady: ready at 1.230uS; changing: its width
# drifts every read), then the program on it. Sets PID.
start() {
  local dir=$1 mode=$2 program=$3
  mkdir -p "$dir/xdg"
  chmod 700 "$dir/xdg"
  start_simulated_driver "$sim" "$dir" --status 68,7B --serial 48879
  started[$SIM_PID]=1
  if [[ $mode == changing ]]; then "$ctl" "$dir/run/control" drift 50 >/dev/null; fi
  XDG_RUNTIME_DIR=$dir/xdg QUORVANE_REGISTRY=$dir/registry.reg "$program" >"$dir/program.log" 2>&1 &
  PID=$!
  started[$PID]=1
}

# wait_ticking DIR: until the program has made 20 requests (start-up is not part of the cost).
wait_ticking() {
  local deadline=$((SECONDS + 60))
  while (($(requests "$1") < 20)); do
    if ((SECONDS > deadline)); then
      echo "panel_cost: no requests in $1 within 60 s: $(cat "$1/program.log")" >&2
      return 1
    fi
    sleep 0.2
  done
}

# summary LABEL RATIOS...: median and spread.
summary() {
  local label=$1
  shift
  printf '%s\n' "$@" | sort -g | awk -v label="$label" '
    { r[NR] = $1 }
    END {
      median = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
      printf "%s median %.2f, spread %.2f-%.2f\n", label, median, r[1], r[NR]
    }'
}

measure() {
  local mode=$1 panel_pid floor_pid
  start "$work/$mode/panel" "$mode" "$panel"
  panel_pid=$PID
  start "$work/$mode/floor" "$mode" "$floor"
  floor_pid=$PID
  wait_ticking "$work/$mode/panel"
  wait_ticking "$work/$mode/floor"

  echo "== $mode instrument =="
  printf '%-6s %12s %12s %7s   %10s %10s %7s   %s\n' round "panel %core" "floor %core" ratio \
    "panel ms" "floor ms" fine "ticks panel/floor"
  local ratios=() fines=()
  for round in $(seq "$rounds"); do
    local t0 p0 f0 pn0 fn0 pr0 fr0 t1 p1 f1 pn1 fn1 pr1 fr1
    t0=$(date +%s%N)
    p0=$(cpu_ticks "$panel_pid") f0=$(cpu_ticks "$floor_pid")
    pn0=$(run_nanoseconds "$panel_pid") fn0=$(run_nanoseconds "$floor_pid")
    pr0=$(requests "$work/$mode/panel") fr0=$(requests "$work/$mode/floor")
    sleep "$seconds"
    t1=$(date +%s%N)
    p1=$(cpu_ticks "$panel_pid") f1=$(cpu_ticks "$floor_pid")
    pn1=$(run_nanoseconds "$panel_pid") fn1=$(run_nanoseconds "$floor_pid")
    pr1=$(requests "$work/$mode/panel") fr1=$(requests "$work/$mode/floor")
    local line
    line=$(awk -v r="$round" -v p=$((p1 - p0)) -v f=$((f1 - f0)) -v pn=$((pn1 - pn0)) -v fn=$((fn1 - fn0)) \
      -v pr=$((pr1 - pr0)) -v fr=$((fr1 - fr0)) -v hz="$hz" -v s="$(((t1 - t0) / 1000000))e-3" 'BEGIN {
        ratio = f > 0 ? sprintf("%.2f", p / f) : "-"
        fine = fn > 0 ? sprintf("%.2f", pn / fn) : "-"
        # 1.1 requests a tick: the port read, and the serial number every tenth tick.
        printf "%-6d %12.3f %12.3f %7s   %10.1f %10.1f %7s   %d/%d\n", r, 100 * p / hz / s, 100 * f / hz / s,
          ratio, pn / 1e6, fn / 1e6, fine, pr / 1.1 + 0.5, fr / 1.1 + 0.5
      }')
    echo "$line"
    ratios+=("$(awk '{print $4}' <<<"$line")")
    fines+=("$(awk '{print $7}' <<<"$line")")
  done
  summary "CPU ratio panel/floor:" "${ratios[@]}"
  summary "fine ratio panel/floor:" "${fines[@]}"
  awk -v pr="$(memory_kib "$panel_pid" VmRSS)" -v ph="$(memory_kib "$panel_pid" VmHWM)" \
    -v fr="$(memory_kib "$floor_pid" VmRSS)" -v fh="$(memory_kib "$floor_pid" VmHWM)" \
    'BEGIN { printf "RSS: panel %.1f MiB (peak %.1f), floor %.1f MiB (peak %.1f)\n", pr / 1024, ph / 1024, fr / 1024, fh / 1024 }'
  for pid in "${!started[@]}"; do stop "$pid"; done
  echo
}

echo "panel: $panel"
echo "floor: $floor"
echo "$rounds rounds of $seconds s, both programs at once on $display; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
for mode in "${modes[@]}"; do measure "$mode"; done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
