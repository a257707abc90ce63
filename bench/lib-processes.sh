# Shared by the cost scripts: the processes a script starts, stopped on the way out.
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
