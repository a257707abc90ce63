#!/usr/bin/env bash
# The Windows program's CPU and memory beside the floor's, measured side by side under Wine: the
# panel (quorvane.exe) and bench/minimal_win32_panel.exe (the same device I/O every 100 ms in bare
# calls, with the panel's controls, fonts, colours and manifest) run at the same time in one Wine
# session against the usbiods-wdm test driver, so load from elsewhere hits them alike. The floor
# runs twice: on its window's timer (one thread: the window waits for the device), and
# --threaded (the I/O on a thread of its own that posts changes to the window, as a window that
# must never wait for the device has to). Rounds of SECONDS
# each, for a steady instrument (nothing on the panel changes) and a changing one (the test
# driver counts status byte 1 up with every port read, so the width moves every tick); per round
# each one's own CPU and the ratio panel / floor, then their median and spread; the wineserver's
# and the driver host's CPU; read and write system calls a second; RSS and its anonymous part.
#   bench/windows_cost.sh [SECONDS] [--rounds N] [--steady] [--panel PATH] [--floor PATH]
# SECONDS defaults to 30 and --rounds to 3. CPU is utime + stime of /proc/PID/stat in clock
# ticks; "fine" is the threads' run time in ns (/proc/PID/task/*/schedstat); system calls are the
# read and write calls of /proc/PID/io. --panel measures another build of quorvane.exe (an older
# one, say) against this build's floor.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# shellcheck source=../scripts/lib-wine-session.sh
source "$root/scripts/lib-wine-session.sh"
# shellcheck source=lib-cost.sh
source "$root/bench/lib-cost.sh"
seconds=30 rounds=3 steady=0
panel='' floor=''
cost_options "[SECONDS] [--rounds N] [--steady] [--panel PATH] [--floor PATH]" "$@"
modes=(steady changing)
((steady)) && modes=(steady)

cd "$root"
build_wine_programs quorvane minimal_win32_panel
panel=${panel:-$build/quorvane.exe}
floor=${floor:-$build/bench/minimal_win32_panel.exe}

cost_work wincost
start_wine_session "$work" "$build" >/dev/null
ctl status 68 7B
ctl serial 48879

hz=$(getconf CLK_TCK)
# The Linux process of a Windows program, by its command line from the start (the path, then its
# arguments), so that a shell whose arguments name the program is not taken for it.
pid_of() { pgrep -f "^$1" | head -n1; }
# session_pids PATTERN: the processes matching PATTERN that belong to this session's prefix. The
# name alone is not enough: another Wine session's processes match it, and so do the prefix
# set-up's server and driver hosts where nothing reaps them (a zombie has no environment).
session_pids() {
  local pid
  for pid in $(pgrep "$@"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$pid"
  done
  return 0
}
# sample PID...: CPU in clock ticks (user + system), the threads' run time in ns, read + write
# calls; summed over the processes given.
sample() {
  local pid cpu=0 run=0 calls=0
  for pid in "$@"; do
    cpu=$((cpu + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
    run=$((run + $(run_time_ns "$pid")))
    calls=$((calls + $(awk '$1 == "syscr:" || $1 == "syscw:" {sum += $2} END {print sum + 0}' "/proc/$pid/io")))
  done
  echo "$cpu $run $calls"
}
commands() { ctl_state | sed -n 's/.*commands=\([0-9]*\).*/\1/p'; }

measure() {
  local mode=$1
  ctl mode "$mode"
  "$WINE" "$panel" >"$work/panel.log" 2>&1 </dev/null &
  started[$!]=1
  "$WINE" "$floor" >"$work/floor.log" 2>&1 </dev/null &
  started[$!]=1
  "$WINE" "$floor" --threaded >"$work/threaded.log" 2>&1 </dev/null &
  started[$!]=1
  local panel_pid='' floor_pid='' threaded_pid='' server_pid host_pids
  for _ in $(seq 300); do
    panel_pid=$(pid_of "$panel") floor_pid=$(pid_of "$floor *\$") threaded_pid=$(pid_of "$floor --threaded")
    [[ -n $panel_pid && -n $floor_pid && -n $threaded_pid ]] && break
    sleep 0.1
  done
  [[ -n $panel_pid && -n $floor_pid && -n $threaded_pid ]] || { echo "windows_cost: the programs did not start" >&2; return 1; }
  server_pid=$(session_pids -x 'wineserver(64)?')
  # The driver runs in one of the session's driver hosts; all of them are counted.
  host_pids=$(session_pids -f 'winedevice\.exe' | tr '\n' ' ')
  if [[ $(wc -w <<<"$server_pid") != 1 || -z $host_pids ]]; then
    echo "windows_cost: this session's wineserver and driver hosts not found (server: '$server_pid', hosts: '$host_pids')" >&2
    return 1
  fi
  sleep 5  # start-up is not part of the cost

  echo "== $mode instrument =="
  printf '%-5s %8s %8s %8s   %6s %6s %6s   %8s %8s   %-17s   %s\n' round "panel %" "floor %" "thread %" \
    ratio fine "/thr" "server %" "host %" "r+w/s p/f/t" "commands/s"
  local ratios=() fines=() threaded_ratios=()
  for round in $(seq "$rounds"); do
    local t0 t1 p0 p1 f0 f1 r0 r1 s0 s1 h0 h1 c0 c1 line
    c0=$(commands)
    t0=$(date +%s%N)
    p0=$(sample "$panel_pid") f0=$(sample "$floor_pid") r0=$(sample "$threaded_pid")
    s0=$(sample "$server_pid") h0=$(sample $host_pids)
    sleep "$seconds"
    t1=$(date +%s%N)
    p1=$(sample "$panel_pid") f1=$(sample "$floor_pid") r1=$(sample "$threaded_pid")
    s1=$(sample "$server_pid") h1=$(sample $host_pids)
    c1=$(commands)
    line=$(awk -v round="$round" -v hz="$hz" -v seconds="$(((t1 - t0) / 1000000))e-3" \
      -v p0="$p0" -v p1="$p1" -v f0="$f0" -v f1="$f1" -v r0="$r0" -v r1="$r1" -v s0="$s0" -v s1="$s1" \
      -v h0="$h0" -v h1="$h1" -v c="$((c1 - c0))" 'BEGIN {
        split(p0, a); split(p1, b); for (i = 1; i <= 3; i++) p[i] = b[i] - a[i]
        split(f0, a); split(f1, b); for (i = 1; i <= 3; i++) f[i] = b[i] - a[i]
        split(r0, a); split(r1, b); for (i = 1; i <= 3; i++) r[i] = b[i] - a[i]
        split(s0, a); split(s1, b); s = b[1] - a[1]
        split(h0, a); split(h1, b); h = b[1] - a[1]
        printf "%-5d %8.3f %8.3f %8.3f   %6s %6s %6s   %8.3f %8.3f   %5.0f/%5.0f/%5.0f   %.1f\n", round,
          100 * p[1] / hz / seconds, 100 * f[1] / hz / seconds, 100 * r[1] / hz / seconds,
          (f[1] > 0 ? sprintf("%.2f", p[1] / f[1]) : "-"), (f[2] > 0 ? sprintf("%.2f", p[2] / f[2]) : "-"),
          (r[1] > 0 ? sprintf("%.2f", p[1] / r[1]) : "-"), 100 * s / hz / seconds, 100 * h / hz / seconds,
          p[3] / seconds, f[3] / seconds, r[3] / seconds, c / seconds
      }')
    echo "$line"
    ratios+=("$(awk '{print $5}' <<<"$line")")
    fines+=("$(awk '{print $6}' <<<"$line")")
    threaded_ratios+=("$(awk '{print $7}' <<<"$line")")
  done
  summary "CPU ratio panel/floor:" "${ratios[@]}"
  summary "fine ratio panel/floor:" "${fines[@]}"
  summary "CPU ratio panel/threaded floor:" "${threaded_ratios[@]}"
  local pid
  for pid in "$panel_pid" "$floor_pid" "$threaded_pid"; do
    awk -v name="$(tr '\0' ' ' <"/proc/$pid/cmdline" | sed 's|.*/||; s/ *$//')" -v rss="$(memory_kib "$pid" VmRSS)" \
      -v anon="$(memory_kib "$pid" RssAnon)" -v threads="$(ls "/proc/$pid/task" | wc -l)" \
      'BEGIN { printf "RSS %-34s %5.1f MiB, anonymous %4.1f MiB, %d threads\n", name, rss / 1024, anon / 1024, threads }'
  done
  stop_all
  echo
}

echo "panel: $panel"
echo "floor: $floor"
echo "$rounds rounds of $seconds s, both programs at once in one Wine session ($("$WINE" --version)); load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
for mode in "${modes[@]}"; do measure "$mode"; done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
