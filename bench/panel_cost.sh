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
# "fine" column is the same ratio from the threads' run time in nanoseconds (/proc/PID/task/*/schedstat);
# "system %" is the share of stime in each one's CPU, "sleeps/tick" its threads' voluntary
# context switches per tick (each one a wake-up to pay for).
# --panel measures another build of the panel (an older one, say) against this build's floor.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/lib-virtual-display.sh"
source "$root/scripts/lib-simulated-driver.sh"

# shellcheck source=lib-cost.sh
source "$root/bench/lib-cost.sh"
seconds=30 rounds=3 offscreen=0 steady=0
panel='' floor='' sim=''
cost_options "[SECONDS] [--rounds N] [--offscreen] [--steady] [--panel PATH] [--floor PATH] [--sim PATH]" "$@"
modes=(steady changing)
((steady)) && modes=(steady)

"$root/scripts/bootstrap.sh"
cd "$root"
build_measured_programs

cost_work cost
if ((offscreen)); then
  export QT_QPA_PLATFORM=offscreen
  display="offscreen"
else
  start_virtual_display "$work"
  display="one virtual display (Xvfb, openbox)"
fi

hz=$(getconf CLK_TCK)
# sample PID DIR: the program's CPU in clock ticks (user, system), its threads' run time in ns and
# their sleeps (voluntary context switches), and the requests its driver has had.
sample() {
  local cpu run sleeps
  cpu=$(awk '{print $14, $15}' "/proc/$1/stat")
  run=$(run_time_ns "$1")
  sleeps=$(cat /proc/"$1"/task/*/status | awk '$1 == "voluntary_ctxt_switches:" {sum += $2} END {printf "%.0f", sum}')
  echo "$cpu $run $sleeps $(requests "$2")"
}

# start DIR MODE PROGRAM: a driver for one program (steady: ready at 1.230uS; changing: its width
# drifts every read), then the program on it. Sets PID.
start() {
  start_cost_driver "$1" "$2"
  run_measured "$1" "$3"
  PID=$PROGRAM_PID
}

measure() {
  local mode=$1 panel_pid floor_pid
  start "$work/$mode/panel" "$mode" "$panel"
  panel_pid=$PID
  start "$work/$mode/floor" "$mode" "$floor"
  floor_pid=$PID
  # Start-up is not part of the cost.
  wait_requests "$work/$mode/panel" 20 60
  wait_requests "$work/$mode/floor" 20 60

  echo "== $mode instrument =="
  printf '%-5s %11s %11s %6s   %9s %9s %6s   %-11s %-11s %s\n' round "panel %core" "floor %core" ratio \
    "panel ms" "floor ms" fine "system %" "sleeps/tick" "ticks"
  local ratios=() fines=()
  for round in $(seq "$rounds"); do
    local t0 t1 panel0 panel1 floor0 floor1 line
    t0=$(date +%s%N)
    panel0=$(sample "$panel_pid" "$work/$mode/panel") floor0=$(sample "$floor_pid" "$work/$mode/floor")
    sleep "$seconds"
    t1=$(date +%s%N)
    panel1=$(sample "$panel_pid" "$work/$mode/panel") floor1=$(sample "$floor_pid" "$work/$mode/floor")
    line=$(awk -v round="$round" -v hz="$hz" -v seconds="$(((t1 - t0) / 1000000))e-3" \
      -v p0="$panel0" -v p1="$panel1" -v f0="$floor0" -v f1="$floor1" 'BEGIN {
        split(p0, a); split(p1, b); for (i = 1; i <= 5; i++) p[i] = b[i] - a[i]
        split(f0, a); split(f1, b); for (i = 1; i <= 5; i++) f[i] = b[i] - a[i]
        pc = p[1] + p[2]; fc = f[1] + f[2]
        # 1.1 requests a tick: the port read, and the serial number every tenth tick.
        pt = p[5] / 1.1; ft = f[5] / 1.1
        printf "%-5d %11.3f %11.3f %6s   %9.1f %9.1f %6s   %3.0f / %-5.0f %4.1f / %-4.1f %d/%d\n", round,
          100 * pc / hz / seconds, 100 * fc / hz / seconds, (fc > 0 ? sprintf("%.2f", pc / fc) : "-"),
          p[3] / 1e6, f[3] / 1e6, (f[3] > 0 ? sprintf("%.2f", p[3] / f[3]) : "-"),
          (pc > 0 ? 100 * p[2] / pc : 0), (fc > 0 ? 100 * f[2] / fc : 0),
          (pt > 0 ? p[4] / pt : 0), (ft > 0 ? f[4] / ft : 0), pt + 0.5, ft + 0.5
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
  stop_all
  echo
}

echo "panel: $panel"
echo "floor: $floor"
echo "$rounds rounds of $seconds s, both programs at once, $display; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
for mode in "${modes[@]}"; do measure "$mode"; done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
