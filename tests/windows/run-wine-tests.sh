#!/usr/bin/env bash
# Runs the Windows program's tests under Wine: a private prefix in a temporary directory, one
# persistent Wine session on a private virtual display, the usbiods-wdm test driver loaded as a
# kernel service, then the test programs and the panel's end-to-end test. Ends the session and
# removes the prefix.
#   tests/windows/run-wine-tests.sh BUILD_DIR [--no-panel]
set -uo pipefail

build=$(cd "${1:?usage: run-wine-tests.sh BUILD_DIR [--no-panel]}" && pwd)
run_panel=1
[[ "${2:-}" == "--no-panel" ]] && run_panel=0
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../scripts/lib-virtual-display.sh
source "$here/../../scripts/lib-virtual-display.sh"

WINE=${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
WINESERVER=${WINESERVER:-$(command -v wineserver64 || command -v wineserver || echo /usr/lib/wine/wineserver64)}
for tool in "$WINE" "$WINESERVER"; do
  [[ -x "$tool" ]] || { echo "run-wine-tests: $tool not found (install wine64)" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-wine.XXXXXX")
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko installer prompts in a test prefix, and no entries in the Linux desktop's
# menus for the shortcuts the installer makes.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
export WINE WINESERVER

cleanup() {
  "$WINESERVER" -k >/dev/null 2>&1
  # Wait (bounded) for the session to be gone before its prefix is removed.
  timeout 30 "$WINESERVER" -w >/dev/null 2>&1
  stop_virtual_display
  rm -rf "$work"
}
trap cleanup EXIT

# Every Wine program of the run, windowed or not, shares one display: Wine's desktop process
# stays with the display it first started on.
mkdir -p "$work/display"
start_virtual_display "$work/display" || exit 1

# Runs a Windows program and prints its output without Wine's CRLF line ends. The output goes
# through a file, never a pipe: a program that starts a service (sc start runs winedevice.exe)
# hands it the pipe, and the reader would wait for the whole session to end.
wine_run() {
  local out="$work/output.txt" rc
  "$WINE" "$@" >"$out" 2>&1 </dev/null
  rc=$?
  tr -d '\r' <"$out"
  return $rc
}

started=$SECONDS
# Make the prefix and let its set-up finish (wineboot returns while set-up processes still run
# and hold the service database): then its session ends by itself. Output goes nowhere, or a
# shell capturing it would wait for the session.
"$WINE" wineboot -i >/dev/null 2>&1 </dev/null
timeout 120 "$WINESERVER" -w >/dev/null 2>&1
# One persistent session for the rest: the driver lives as long as it does.
"$WINESERVER" -p >/dev/null 2>&1
echo "wine prefix ready in $((SECONDS - started)) s"

drivers="$WINEPREFIX/drive_c/windows/system32/drivers"
cp "$build/tools/usbiods-wdm/usbiods-wdm.sys" "$drivers/usbiods-wdm.sys"
cp "$build/tools/usbiods-wdm/usbiods-wdm-ctl.exe" "$work/"
ctl() { wine_run "$work/usbiods-wdm-ctl.exe" "$@"; }

# Wine 8 needs an absolute image path for a kernel service.
wine_run sc create usbiodswdm type= kernel \
  binPath= 'C:\windows\system32\drivers\usbiods-wdm.sys' >/dev/null
wine_run sc start usbiodswdm >/dev/null
loaded=0
for _ in $(seq 100); do
  if ctl state | grep -q '^opens='; then loaded=1; break; fi
  sleep 0.1
done
if [[ $loaded != 1 ]]; then
  echo "run-wine-tests: the usbiods-wdm driver did not start" >&2
  exit 1
fi
echo "driver loaded: $(ctl state)"
wine_run reg add 'HKLM\System\CurrentControlSet\Services\Delcom\USBIODS\Parameters' \
  /v DeviceName /t REG_SZ /d '\\.\USBIODS0' /f

passed=0
failed=0
failures=()
record() {  # record NAME EXIT_CODE
  if [[ $2 == 0 ]]; then passed=$((passed + 1)); else failed=$((failed + 1)); failures+=("$1"); fi
}

# The test programs CMake registered: every one of them, and none named twice.
programs="$build/tests/windows/wine-test-programs.txt"
[[ -s "$programs" ]] || { echo "run-wine-tests: $programs is missing: configure and build first" >&2; exit 2; }
while read -r test; do
  [[ -n "$test" ]] || continue
  exe="$build/tests/windows/$test.exe"
  echo "=== $test"
  wine_run "$exe" --gtest_brief=1
  record "$test" $?
done <"$programs"

echo "=== command line and --check"
bash "$here/check_test.sh" "$build" "$work" 2>&1
record check_test $?

if [[ $run_panel == 1 ]]; then
  echo "=== panel end-to-end"
  bash "$here/panel_test.sh" "$build" "$work" 2>&1
  record panel_test $?
fi

echo "=== installer"
bash "$here/installer_test.sh" "$build" "$work" 2>&1
record installer_test $?

echo "wine tests took $((SECONDS - started)) s"
[[ $failed -gt 0 ]] && echo "failed: ${failures[*]}"
echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
