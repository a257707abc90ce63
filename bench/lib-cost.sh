# Shared by the cost scripts: their options; the programs they measure, built and named, and
# started against drivers of their own; the figures they read from /proc and sum up; and their
# work directory and the processes they start, stopped on the way out.
#   cost_options USAGE ARGS...   parses ARGS by USAGE (its words, as "[SECONDS] [--rounds N]
#                                [--steady] [--panel PATH]"): SECONDS sets seconds, "--NAME N" a
#                                positive number NAME, "--NAME PATH" the full path NAME (DIR:
#                                one that need not exist yet), "--NAME" sets NAME=1; the script's
#                                usage and exit 2 for anything else
cost_options() {
  local usage=$1 option name
  shift
  while (($#)); do
    option=$1 name=${1#--}
    name=${name//-/_}
    if [[ $option =~ ^[0-9] && $usage == *"[SECONDS]"* ]]; then
      [[ $option =~ ^[1-9][0-9]*$ ]] || { echo "SECONDS takes a positive number" >&2; exit 2; }
      seconds=$option
      shift
    elif [[ $option == --* && $usage == *"[$option N]"* ]]; then
      [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || { echo "$option takes a positive number" >&2; exit 2; }
      printf -v "$name" %s "$2"
      shift 2
    elif [[ $option == --* && $usage == *"[$option PATH]"* ]]; then
      printf -v "$name" %s "$(realpath "${2:?$option takes a path}")"
      shift 2
    elif [[ $option == --* && $usage == *"[$option DIR]"* ]]; then
      printf -v "$name" %s "$(realpath -m "${2:?$option takes a directory}")"
      shift 2
    elif [[ $option == --* && $usage == *"[$option]"* ]]; then
      printf -v "$name" %s 1
      shift
    else
      echo "usage: $0 $usage" >&2
      exit 2
    fi
  done
}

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

#   start_cost_driver DIR MODE   a simulated driver for one program in DIR (its runtime directory
#                                DIR/xdg), steady (ready, 1.230uS, s/n 48879) or changing (its
#                                width drifts every read); sets SIM_PID
#   run_measured DIR PROGRAM [WRAPPER...]
#                                PROGRAM in the background against the driver in DIR (through
#                                WRAPPER, a tracer say), its output in DIR/program.log; sets
#                                PROGRAM_PID
#   requests DIR                 the requests the driver in DIR has had
#   wait_requests DIR COUNT SECONDS
#                                until that driver has had COUNT requests; false after SECONDS
start_cost_driver() {
  mkdir -p "$1/xdg"
  chmod 700 "$1/xdg"
  start_simulated_driver "$sim" "$1" --status 68,7B --serial 48879
  started[$SIM_PID]=1
  if [[ $2 == changing ]]; then "$ctl" "$1/run/control" drift 50 >/dev/null; fi
}
run_measured() {
  local dir=$1 program=$2
  shift 2
  XDG_RUNTIME_DIR=$dir/xdg QUORVANE_LOCK_DIR=$dir/lock QUORVANE_REGISTRY=$dir/registry.reg \
    "$@" "$program" >"$dir/program.log" 2>&1 &
  PROGRAM_PID=$!
  started[$PROGRAM_PID]=1
}
requests() { "$ctl" "$1/run/control" state | sed -n 's/.* requests=\([0-9]*\).*/\1/p'; }
wait_requests() {
  local deadline=$((SECONDS + $3))
  while (($(requests "$1") < $2)); do
    if ((SECONDS > deadline)); then
      echo "$(basename "$0"): no $2 requests within $3 s in $1: $(cat "$1/program.log" 2>/dev/null)" >&2
      return 1
    fi
    sleep 0.2
  done
}

#   build_wine_programs TARGET...   builds the Windows program's targets (preset windows) and the
#                                   test driver's; sets build (scripts/lib-wine-session.sh then
#                                   starts the session on it)
build_wine_programs() {
  "$root/scripts/bootstrap.sh" --windows wine64
  (cd "$root" && cmake --preset windows -DQUORVANE_BUILD_BENCHMARKS=ON >/dev/null &&
    cmake --build --preset windows -j2 --target "$@" usbiods_wdm usbiods_wdm_ctl >/dev/null)
  build=$root/build/windows
}

#   memory_kib PID KEY   a line of /proc/PID/status in KiB (VmRSS, VmHWM, RssAnon ...)
#   run_time_ns PID      the run time of all the process's threads, in ns
memory_kib() { awk -v key="$2:" '$1 == key {print $2}' "/proc/$1/status"; }
run_time_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{sum += $1} END {printf "%.0f", sum}'; }

#   summary LABEL VALUES...   their median and spread; a "-" (a round without a figure) is left out
summary() {
  local label=$1
  shift
  printf '%s\n' "$@" | { grep -v '^-$' || true; } | sort -g | awk -v label="$label" '
    { r[NR] = $1 }
    END {
      if (NR == 0) { printf "%s no figures\n", label; exit }
      median = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
      printf "%s median %.2f, spread %.2f-%.2f\n", label, median, r[1], r[NR]
    }'
}

#   cost_work NAME   makes the work directory (sets work), removed on the way out with every
#                    process of ours still running, and the display or Wine session started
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
cost_work() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-$1.XXXXXX")
  trap end_cost_work EXIT
}
end_cost_work() {
  stop_all
  if declare -F end_wine_session >/dev/null; then
    end_wine_session
  elif declare -F stop_virtual_display >/dev/null; then
    stop_virtual_display
  fi
  if declare -F keep_cost_work >/dev/null; then keep_cost_work; fi
  rm -rf "$work"
}
