# Builds the Windows programs and runs their checks and Wine suites in the background, so that
# other work can go on meanwhile. Sourced (bash) by scripts/build-windows.sh and scripts/test-all.sh.
#   windows_build PRESET              configures and builds windows or windows-x86
#   windows_tests_start PRESET [KIND] its checks and Wine suites (only those of one kind of Windows
#                                     with KIND: win64, wow64, win32), in the background
#   windows_tests_wait                waits for every suite started, prints their logs; false when
#                                     one failed
# The suites of one run share one Wine prefix of each kind (QUORVANE_WINE_PREFIXES, made here),
# which the first suite that needs it makes.
windows_tests_work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-windows-tests.XXXXXX")
export QUORVANE_WINE_PREFIXES=$windows_tests_work/prefixes
windows_tests_pids=()
windows_tests_names=()
windows_tests_logs=()  # each run's Wine suites' own log

windows_tests_cleanup() {
  local pid
  for pid in "${windows_tests_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$windows_tests_work"
}

windows_build() {
  local started=$SECONDS
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j2
  echo "== $1 built in $((SECONDS - started)) s"
}

windows_tests_start() {
  local preset=$1 kind=${2:-} name=$1${2:+ $2}
  local log="$windows_tests_work/${name// /-}.log" selection=(-L '^(wine|windows-binary)$' -j2)
  # One kind's Wine suite; the build's own checks go with the one on 64-bit Windows.
  case $kind in
    win32) selection=(-R '^wine_win32$') ;;
    win64 | wow64) selection=(-R "^(wine_$kind|program_check|msi_check)\$") ;;
  esac
  (
    started=$SECONDS
    status=0
    ctest --preset "$preset" "${selection[@]}" >"$log" 2>&1 || status=$?
    # What each Wine suite said of itself, passed or not (tests/windows/run-wine-tests.sh); without
    # a kind, every kind's log. A suite that left no log is shown failed by ctest above.
    # shellcheck disable=SC2086 # the log's name may be a pattern
    grep -hE '^(=== .*: (passed|FAILED)|.* wine prefix ready in|.* wine tests took|[0-9]+ passed, [0-9]+ failed$)' \
      build/$preset/tests/windows/wine-${kind:-*}.log >>"$log" 2>/dev/null || true
    echo "ctest --preset $preset ${kind:-(all)}: $((SECONDS - started)) s" >>"$log"
    exit "$status"
  ) &
  windows_tests_pids+=($!)
  windows_tests_names+=("$name")
  windows_tests_logs+=("build/$preset/tests/windows/wine-${kind:-*}.log")
}

windows_tests_wait() {
  local status=0 i failed=()
  for i in "${!windows_tests_pids[@]}"; do
    if ! wait "${windows_tests_pids[$i]}"; then
      status=1
      failed+=("$i")
    fi
    echo "==== ctest --preset ${windows_tests_names[$i]}"
    cat "$windows_tests_work/${windows_tests_names[$i]// /-}.log"
  done
  # Last, where a long log's tail shows it: each failed check with what its suite printed just
  # before it.
  for i in "${failed[@]}"; do
    echo "==== what failed in ${windows_tests_names[$i]}"
    # shellcheck disable=SC2086 # the log's name may be a pattern
    grep -hE -B4 '^(FAILED|=== .*: FAILED|failed: |run-wine-tests: |.* did not start)' ${windows_tests_logs[$i]} 2>/dev/null ||
      echo "(no failed check named: see its log above)"
  done
  windows_tests_pids=()
  windows_tests_names=()
  windows_tests_logs=()
  return "$status"
}
