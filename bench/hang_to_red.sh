#!/usr/bin/env bash
# How long after a driver stops answering the panel's serial label turns red, the built program
# against a driver of its own, over RUNS hangs: the Linux panel on a virtual display against the
# simulated driver ("fault hang"), or with --windows quorvane.exe under Wine against the test driver
# ("mode hang"). Each run starts at a random moment of the panel's second, so that the hang meets
# each of its ten ticks, the serial refresh's among them. The time runs from when the driver has
# taken the hang to when the red is seen: on Linux in the label's pixels, read off the display about
# every 0.1 s; on Windows by window_probe, which looks every 0.1 s from inside Wine. The command's
# bound is a second; the figures are that, the wait for the next command (up to a tick) and the
# look's own delay.
#   bench/hang_to_red.sh [--runs N] [--windows] [--panel PATH]
# --panel measures another build (an older one, say) with this one's driver and tools.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=../scripts/lib-wine-session.sh
source "$root/scripts/lib-wine-session.sh"
# shellcheck source=lib-cost.sh
source "$root/bench/lib-cost.sh"
runs=10 windows=0
panel=''
cost_options "[--runs N] [--windows] [--panel PATH]" "$@"

cd "$root"
figures=()

if ((windows)); then
  build_wine_programs quorvane window_probe
  panel=${panel:-$build/quorvane.exe}
  cost_work hang
  start_wine_session "$work" "$build" >/dev/null
  ctl status 68 7B serial 48879
  start_panel "$panel" "$work/panel.log" 60 && started[$panel_pid]=1 &&
    probe --wait 60 --until 'USB s/n: 48879' >/dev/null || { echo "hang_to_red: the panel did not come up" >&2; exit 1; }
  hang() { ctl mode hang; }
  answer() { ctl mode steady; }
  wait_until() { probe --wait 15 --until "$1" >/dev/null; }
  what="quorvane.exe under Wine ($("$WINE" --version)), the usbiods-wdm test driver"
else
  "$root/scripts/bootstrap.sh"
  build_measured_programs
  # shellcheck source=../scripts/lib-simulated-driver.sh
  source "$root/scripts/lib-simulated-driver.sh"
  cost_work hang
  start_virtual_display "$work"
  start_cost_driver "$work" steady
  run_measured "$work" "$panel"
  window=$(wait_for_window Quorvane 30) || { echo "hang_to_red: the panel did not come up" >&2; exit 1; }
  # The serial label's red pixels, read off the display: the label is the window's top strip.
  red_pixels() {
    import -window "$window" -crop 150x18+0+0 +repage ppm:- 2>/dev/null |
      convert ppm:- -fx '(r > 0.6 && g < 0.4 && b < 0.4) ? 1 : 0' -format '%[fx:round(mean*w*h)]' info:
  }
  wait_until() {  # wait_until red|black
    local deadline=$((SECONDS + 15)) red
    while ((SECONDS < deadline)); do
      red=$(red_pixels)
      [[ $1 == red && $red -gt 0 ]] && return 0
      [[ $1 == black && $red -eq 0 ]] && return 0
      sleep 0.05
    done
    return 1
  }
  hang() { "$ctl" "$work/run/control" fault hang >/dev/null; }
  answer() { "$ctl" "$work/run/control" fault none >/dev/null; }
  wait_until black || { echo "hang_to_red: the panel shows no device" >&2; exit 1; }
  what="the Linux panel on Xvfb, usbiods-sim"
fi

for run in $(seq "$runs"); do
  # A random moment of the panel's second.
  sleep "0.$((RANDOM % 10))$((RANDOM % 10))"
  hang
  hung_at=$(now_ms)
  if ((windows)); then wait_until 'Not connected to USB!'; else wait_until red; fi
  figures+=($(($(now_ms) - hung_at)))
  echo "run $run: red after ${figures[-1]} ms"
  answer
  if ((windows)); then wait_until 'USB s/n: 48879'; else wait_until black; fi
  sleep 1.5  # the label back to the number, and a serial refresh or more past
done

echo "$runs hangs, $what; $(cut -d' ' -f1-3 /proc/loadavg) load average at the end"
printf '%s\n' "${figures[@]}" | sort -n | awk '
  { r[NR] = $1; if ($1 > 1500) late++ }
  END { printf "hang to red: median %d ms, spread %d-%d ms; later than 1.5 s: %d of %d\n",
        NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2, r[1], r[NR], late, NR }'
