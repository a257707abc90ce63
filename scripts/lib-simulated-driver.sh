# Starts a simulated driver (usbiods-sim) in a directory of the caller's, registered in a registry
# file there. Sourced (bash) by the scripts, tests and benchmarks that run the panel against it.

# start_simulated_driver SIM DIR [OPTIONS...]: starts usbiods-sim on DIR/run/usbiods0 (control
# socket DIR/run/control, output in DIR/sim.log), registered in DIR/registry.reg, and waits until
# that file exists. Sets SIM_PID.
start_simulated_driver() {
  local sim=$1 dir=$2
  shift 2
  "$sim" --socket "$dir/run/usbiods0" --control "$dir/run/control" --registry "$dir/registry.reg" \
    "$@" >"$dir/sim.log" 2>&1 &
  SIM_PID=$!
  for _ in $(seq 100); do
    [[ -f "$dir/registry.reg" ]] && return 0
    sleep 0.1
  done
  echo "usbiods-sim did not start: $(cat "$dir/sim.log")" >&2
  return 1
}
