#!/usr/bin/env bash
# quorvane.exe's command line under Wine, and `quorvane --check` against the usbiods-wdm test
# driver: the instrument answering, the device unplugged, the driver hung, the check's helper slow
# to start (each new process held a while, as by a virus scanner) and too slow, a wrong device
# path, the driver's key without DeviceName, no driver installed (no key at all) and DeviceName a
# DWORD. Prints each report. Called by run-wine-tests.sh inside its Wine session (WINE, WINEPREFIX
# exported; the driver started and DeviceName registered; both are left so at the end).
#   check_test.sh BUILD_DIR WORK_DIR
set -uo pipefail
# shellcheck source=../lib-checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib-checks.sh"
# shellcheck source=../../scripts/lib-wine-session.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib-wine-session.sh"

build=$1
work=$2
exe=$build/quorvane.exe
key='HKLM\System\CurrentControlSet\Services\Delcom\USBIODS'

# Runs a Windows program, bounded (a message box would wait for a click), with its standard output
# and error apart, CRLF stripped: sets status, out, err.
run() {
  timeout 60 "$WINE" "$@" >"$work/check.out" 2>"$work/check.err" </dev/null
  status=$?
  out=$(tr -d '\r' <"$work/check.out")
  err=$(tr -d '\r' <"$work/check.err")
}
has() { grep -qF -- "$2" <<<"$1"; }

run "$exe" --help
check "--help exits 0" test "$status" = 0
check "--help shows the usage" has "$out" "Usage: quorvane [options]"
check "--help names --check and its exit statuses" has "$out" "  5  --check stopped at the read"
check "--help names exit status 1" has "$out" "  1  the panel cannot get"
for option in --help --version --check; do
  timeout 60 "$WINE" "$exe" "$option" >/dev/full 2>/dev/null </dev/null
  check "$option > /dev/full: exits 1, its output lost" test "$?" = 1
done

run "$exe" --anything-unknown
check "an unknown option exits 2" test "$status" = 2
check "an unknown option is named on standard error" has "$err" "quorvane: Unknown option 'anything-unknown'."
check "the usage follows on standard error" has "$err" "Usage: quorvane [options]"
check "nothing on standard output" test -z "$out"

ctl plug status 68 7B serial 48879
run "$exe" --check
echo "--- the test driver answering (exit status $status):"
echo "$out"
check "--check exits 0 when the instrument answers" test "$status" = 0
check "the registry step names HKEY_LOCAL_MACHINE and the path" \
  has "$out" 'registry   HKEY_LOCAL_MACHINE: key ...\Parameters, DeviceName = "\\.\USBIODS0"'
check "the device step" has "$out" 'device     opened \\.\USBIODS0'
check "the read step" has "$out" "read       status 68 7B: width 1.230uS, code 0xD, ready"
check "the serial step" has "$out" "serial     USB s/n: 48879"
check "the instrument answers" has "$out" "ok         the instrument answers (2 commands, "

ctl unplug
run "$exe" --check
echo "--- the device unplugged (exit status $status):"
echo "$out"
check "--check exits 4 when the device cannot be opened" test "$status" = 4
check "the device step fails with the system's text" \
  has "$out" "device     failed: cannot open \\\\.\\USBIODS0"
check "with the error number and the system's text" has "$out" "           error 2: "
check "and what the panel shows" has "$out" 'hidden tag: "No USB connection."'
ctl plug

# A driver whose DeviceIoControl never returns: the check's helper is left in it, and the check
# itself ends with the read step's status.
ctl mode hang
started=$SECONDS
run "$exe" --check
took=$((SECONDS - started))
echo "--- the driver hangs (exit status $status after $took s):"
echo "$out"
check "--check exits 5 when the driver never answers" test "$status" = 5
check "it names the read step as given up" has "$out" "read       failed: no answer within 1.25 s"
check "it ends in time, not by the test's timeout" test "$took" -lt 20
ctl mode steady

# A PC where each new process is held a while before it runs (a virus scanner looking at it first):
# the check's helper comes up late, and no step of the road is blamed for that.
slow_start="$build/tests/windows/slow_start.exe"
windows_exe=$(wine_run winepath -w "$exe")
started=$SECONDS
run "$slow_start" 3000 "$windows_exe" --check
echo "--- each new process held 3 s (exit status $status after $((SECONDS - started)) s):"
echo "$out"
check "--check exits 0 when its helper is slow to start" test "$status" = 0
check "the instrument answers" has "$out" "ok         the instrument answers (2 commands, "
check "the registry is not blamed" test -z "$(grep -F 'failed' <<<"$out")"
run "$slow_start" 11000 "$windows_exe" --check
echo "--- each new process held 11 s (exit status $status):"
echo "$out"
check "--check exits 1 when its helper does not start in time" test "$status" = 1
check "it says so" has "$out" "failed     the check itself: its helper process did not start within 10 s"
check "and blames no step" test -z "$(grep -E '^(registry|device|read|serial) +failed' <<<"$out")"

"$WINE" reg add "$key\\Parameters" /v DeviceName /t REG_SZ /d '\\.\USBIODS9' /f >/dev/null 2>&1 </dev/null
run "$exe" --check
echo "--- a wrong device path (exit status $status):"
echo "$out"
check "--check exits 4 when DeviceName names no device" test "$status" = 4
check "the path it could not open" has "$out" "device     failed: cannot open \\\\.\\USBIODS9"

"$WINE" reg delete "$key\\Parameters" /v DeviceName /f >/dev/null 2>&1 </dev/null
run "$exe" --check
echo "--- the driver installed but no DeviceName (exit status $status):"
echo "$out"
check "--check exits 3 when DeviceName is missing" test "$status" = 3
check "the registry step names the missing value" has "$out" "registry   failed: no value DeviceName under "

"$WINE" reg delete "$key" /f >/dev/null 2>&1 </dev/null
run "$exe" --check
echo "--- no driver installed (exit status $status):"
echo "$out"
check "--check exits 3 when the registry has no key for the driver" test "$status" = 3
check "the registry step names the missing key" \
  has "$out" 'registry   failed: no key HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\Delcom\USBIODS'
check "the cause: the driver is not installed" has "$out" "not installed"
"$WINE" reg add "$key\\Parameters" /v DeviceName /t REG_SZ /d '\\.\USBIODS0' /f >/dev/null 2>&1 </dev/null

# DeviceName as a DWORD: the registry value itself is named, not the device.
"$WINE" reg add "$key\\Parameters" /v DeviceName /t REG_DWORD /d 1 /f >/dev/null 2>&1 </dev/null
run "$exe" --check
echo "--- DeviceName a DWORD (exit status $status):"
echo "$out"
check "--check exits 3 when DeviceName is not a string" test "$status" = 3
check "it says what the value is" has "$out" "DeviceName is a DWORD, not a string"
"$WINE" reg add "$key\\Parameters" /v DeviceName /t REG_SZ /d '\\.\USBIODS0' /f >/dev/null 2>&1 </dev/null

finish
