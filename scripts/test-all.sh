#!/usr/bin/env bash
# Sets up a fresh Debian 12 or 13 machine, builds Quorvane and runs every test.
#   scripts/test-all.sh                 release build, warnings as errors, and its tests; both
#                                       Windows programs, built with mingw-w64 and tested under
#                                       Wine (as scripts/build-windows.sh --test does)
#   scripts/test-all.sh --preset asan   the Linux build and tests under AddressSanitizer +
#                                       UndefinedBehaviorSanitizer
#   scripts/test-all.sh --preset tsan   the Linux build under ThreadSanitizer, and the tests of our
#                                       own threads
# Each stage's time is printed as it ends, and all of them at the end. The Windows programs are
# built first, the other packages installing meanwhile, and each one's Wine suites start in the
# background as soon as it is built; the Linux build takes what CPU they leave.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

preset=ci
while (($#)); do
  case "$1" in
    --preset) preset=$2; shift 2 ;;
    *) echo "usage: $0 [--preset ci|asan|tsan|dev|release]" >&2; exit 2 ;;
  esac
done

stages=()
record_stage() {  # record_stage NAME SECONDS STATUS
  stages+=("$(printf '%-34s %4d s%s' "$1" "$2" "$( (($3 == 0)) || echo ", FAILED")")")
  echo "== $1: $2 s$( (($3 == 0)) || echo ", FAILED")"
}
stage() {  # stage NAME COMMAND...: the command's status
  local name=$1 started=$SECONDS rc=0
  shift
  "$@" || rc=$?
  record_stage "$name" $((SECONDS - started)) "$rc"
  return "$rc"
}
started=$SECONDS

if [[ $preset != ci ]]; then
  stage "packages" "$root/scripts/bootstrap.sh"
  stage "linux: configure" cmake --preset "$preset"
  stage "linux: build" cmake --build --preset "$preset" -j "$(nproc)"
  stage "linux: tests" ctest --preset "$preset" -j "$(nproc)"
  exit 0
fi

# What the Windows builds need is installed first; the rest (the Linux build's packages, Wine, and
# where the kernel runs no 32-bit code the emulator) installs while the Windows programs build with
# their own cross-compilers and headers. All of it is in before anything builds with the host's:
# adding Wine's 32-bit half can bring a newer libc6-dev, which must not land under a Linux build.
stage "packages: the Windows build" "$root/scripts/bootstrap.sh" --windows-build-only
# shellcheck source=lib-windows-tests.sh
source "$root/scripts/lib-windows-tests.sh"
trap windows_tests_cleanup EXIT
rest_packages_log=$windows_tests_work/packages.log
"$root/scripts/bootstrap.sh" --windows-tests >"$rest_packages_log" 2>&1 &
rest_packages_pid=$!
rest_packages_wait() {
  local rc=0
  wait "$rest_packages_pid" || rc=$?
  cat "$rest_packages_log"
  return "$rc"
}

stage "windows: x64 build" windows_build windows
stage "windows: x86 build" windows_build windows-x86
stage "packages: the rest, behind them" rest_packages_wait
# The x86 suites first: under an emulator, where the kernel runs no 32-bit code, they take
# longest. The 64-bit Windows they also run in loads the x64 build's driver.
windows_tests_start windows-x86 win32
windows_tests_start windows-x86 wow64
windows_tests_start windows win64
stage "linux: configure" cmake --preset "$preset"
# Behind the Wine suites, whose commands have bounds to keep: the build takes what they leave.
stage "linux: build" nice -n 10 cmake --build --preset "$preset" -j "$(nproc)"
status=0
# Twice as many at once as there are cores: most of these tests wait on a display, a driver or a
# child. A failure here still waits for the Windows suites' results.
stage "linux: tests" ctest --preset "$preset" -j $(($(nproc) * 2)) || status=1
stage "windows: the rest of the suites" windows_tests_wait || status=1

echo "== stages"
printf '%s\n' "${stages[@]}"
printf '%-34s %4d s\n' "total" $((SECONDS - started))
exit "$status"
