# Shared by the cost scripts: the programs they measure, built and named; the figures they read
# from /proc and sum up; and the processes they start, stopped on the way out.
#   build_measured_programs   sets build, panel, floor, sim and ctl (panel, floor and sim keep a
#                             value the caller gave)
build_measured_programs() {
  (cd "$root" && cmake --preset release >/dev/null &&
    cmake --build --preset release -j2 --target quorvane usbiods-sim usbiods-ctl minimal_label >/dev/null)
  build=$root/build/release
  panel=${panel:-$build/src/ui/qt/quorvane}
  floor=${floor:-$build/bench/minimal_label}
  sim=${sim:-$build/tools/usbiods-sim/usbiods-sim}
  ctl=$build/tools/usbiods-ctl/usbiods-ctl
}

#   memory_kib PID KEY   a line of /proc/PID/status in KiB (VmRSS, VmHWM, RssAnon ...)
#   run_time_ns PID      the run time of all the process's threads, in ns
memory_kib() { awk -v key="$2:" '$1 == key {print $2}' "/proc/$1/status"; }
run_time_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{sum += $1} END {printf "%.0f", sum}'; }

#   summary LABEL VALUES...   their median and spread; a "-" (a round without a figure) is left out
summary() {
  local label=$1
  shift
  printf '%s\n' "$@" | grep -v '^-$' | sort -g | awk -v label="$label" '
    { r[NR] = $1 }
    END {
      if (NR == 0) { printf "%s no figures\n", label; exit }
      median = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
      printf "%s median %.2f, spread %.2f-%.2f\n", label, median, r[1], r[NR]
    }'
}

#   started[PID]=1   after starting a process of ours
#   stop PID         ends it and waits for it
#   stop_all         ends every one still running
declare -A started=()  # processes of ours still running, by id
stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  unset "started[$1]"
}
stop_all() {
  for pid in "${!started[@]}"; do stop "$pid"; done
}
