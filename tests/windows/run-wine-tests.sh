#!/usr/bin/env bash
# Runs one Windows build's Wine suites in one kind of Windows: a private prefix in a temporary
# directory, one persistent Wine session on a private virtual display, the usbiods-wdm test driver
# loaded as a kernel service, then every suite CMake listed, in its order. Ends the session and
# removes the prefix.
#   tests/windows/run-wine-tests.sh BUILD_DIR KIND DRIVER_BUILD_DIR [SECONDS]
#     KIND  win64  BUILD_DIR's programs (x64) on 64-bit Windows
#           wow64  BUILD_DIR's programs (x86) on 64-bit Windows, beside 64-bit ones
#           win32  BUILD_DIR's programs (x86) on 32-bit Windows
#     DRIVER_BUILD_DIR  the build of the prefix's own architecture, whose test driver it loads
#     SECONDS  the whole run's bound (default 840): a suite still running then is ended, FAILED,
#           and the rest are not run, so that a caller's larger bound (CTest's TIMEOUT) never
#           kills the run with its log cut and its session left behind
# QUORVANE_WINE_ONLY=REGEX runs only the suites whose names match it. What it prints is kept in
# BUILD_DIR/tests/windows/wine-KIND.log.
# A suite passes only when it says so itself: a GoogleTest program's "[  PASSED  ]" line with no
# failure, a script's "N passed, 0 failed". An exit status alone is not enough: a 32-bit process
# that dies under an emulator can hand 0 back through Wine.
set -uo pipefail

usage="usage: run-wine-tests.sh BUILD_DIR win64|wow64|win32 DRIVER_BUILD_DIR [SECONDS]"
build=$(cd "${1:?$usage}" && pwd)
kind=${2:?$usage}
driver_build=$(cd "${3:?$usage}" && pwd) || {
  echo "run-wine-tests: no $3: the $kind suites need that build's test driver (scripts/build-windows.sh builds both)" >&2
  exit 2
}
seconds=${4:-840}
[[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "$usage" >&2; exit 2; }
case $kind in
  win64 | wow64) prefix_kind=win64 ;;
  win32) prefix_kind=win32 ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec > >(tee "$build/tests/windows/wine-$kind.log") 2>&1
tee_pid=$!
# shellcheck source=../../scripts/lib-wine-session.sh
source "$here/../../scripts/lib-wine-session.sh"

suites="$build/tests/windows/wine-suites.txt"
[[ -s "$suites" ]] || { echo "run-wine-tests: $suites is missing: configure and build first" >&2; exit 2; }
for file in "$driver_build/tools/usbiods-wdm/usbiods-wdm.sys" "$driver_build/tools/usbiods-wdm/usbiods-wdm-ctl.exe"; do
  [[ -f $file ]] || { echo "run-wine-tests: $file is missing: build $driver_build first" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-wine-$kind.XXXXXX")
cleanup() {
  local rc=$?
  end_wine_session
  rm -rf "$work"
  # The log is whole only once tee has written the last of it, and the caller reads it as soon as
  # this script has ended.
  exec >&- 2>&-
  wait "$tee_pid"
  exit "$rc"
}
trap cleanup EXIT
started=$SECONDS
deadline=$((SECONDS + seconds))
start_wine_session "$work" "$driver_build" "$prefix_kind" || exit 1
# What the suites may need to know of the Windows they run in. The session names the tools of its
# own architecture (QUORVANE_WINE_TOOLS): window_probe reads any program's windows, and under an
# emulator each start of a 32-bit one costs a second of CPU.
export QUORVANE_WINE_KIND=$kind

passed=0
failed=0
failures=()
# record NAME EXIT_CODE OUTPUT_FILE PASS_PATTERN [FAIL_PATTERN]
record() {
  local name=$1 rc=$2 output=$3 pass=$4 fail=${5:-}
  if [[ $rc == 0 ]] && grep -Eq "$pass" "$output" && { [[ -z $fail ]] || ! grep -Eq "$fail" "$output"; }; then
    passed=$((passed + 1))
    echo "=== $name: passed ($((SECONDS - suite_started)) s)"
  else
    failed=$((failed + 1))
    failures+=("$name")
    echo "=== $name: FAILED (exit status $rc, $((SECONDS - suite_started)) s)"
  fi
}

# out_of_time NAME EXIT_CODE: says so when timeout ended the suite.
out_of_time() {
  if [[ $2 == 124 || $2 == 137 ]]; then echo "run-wine-tests: $1 ended: the run's $seconds s were up"; fi
  return 0
}

while read -r -u 3 type name; do
  [[ -n "$type" ]] || continue
  [[ -z "${QUORVANE_WINE_ONLY:-}" || $name =~ $QUORVANE_WINE_ONLY ]] || continue
  echo "=== $name ($kind)"
  suite_started=$SECONDS
  output="$work/$name.log"
  left=$((deadline - SECONDS))
  if ((left <= 0)); then
    echo "run-wine-tests: $name not run: the run's $seconds s are up"
    failed=$((failed + 1))
    failures+=("$name")
    continue
  fi
  # Each suite in what is left of the run's time; timeout ends the programs it started with it.
  case $type in
    gtest)
      timeout -k 10 "$left" "$WINE" "$build/tests/windows/$name.exe" --gtest_brief=1 >"$output.raw" 2>&1 </dev/null
      rc=$?
      tr -d '\r' <"$output.raw" >"$output"
      cat "$output"
      out_of_time "$name" "$rc"
      record "$name" "$rc" "$output" '^\[  PASSED  \] [0-9]+ tests?\.' '^\[  FAILED  \]'
      ;;
    script)
      timeout -k 10 "$left" bash "$here/$name" "$build" "$work" >"$output" 2>&1 </dev/null
      rc=$?
      cat "$output"
      out_of_time "$name" "$rc"
      record "$name" "$rc" "$output" '^[0-9]+ passed, 0 failed$'
      ;;
    *)
      echo "run-wine-tests: $suites: no suite type $type" >&2
      exit 2
      ;;
  esac
done 3<"$suites"

echo "$kind wine tests took $((SECONDS - started)) s"
((failed > 0)) && echo "failed: ${failures[*]}"
echo "$passed passed, $failed failed"
((failed == 0 && passed > 0))
