# Shared by the cost scripts: the programs they measure, built and named, and the processes they
# start, stopped on the way out.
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
