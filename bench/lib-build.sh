# Shared by the cost scripts: builds the programs they measure (release preset) and names them.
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
