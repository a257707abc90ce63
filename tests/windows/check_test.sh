#!/usr/bin/env bash
# quorvane.exe's command line under Wine, and `quorvane --check` against the usbiods-wdm test
# driver: the instrument answering, the device unplugged, the driver hung, the check's helper slow
# to start (each new process held a while, as by a virus scanner) and too slow, a wrong device
# path, the driver's key without DeviceName, no driver installed (no key at all), DeviceName a
# DWORD; a multi-string and binary data holding the path (which the panel opens), an expandable
# string with a variable, 255 characters, a character outside the ANSI code page, and a folder that
# does not exist. Then the panel's own display beside the check's report, case by case. Prints
# each report. Called by run-wine-tests.sh inside its Wine session (WINE, WINEPREFIX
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
check "the panel's serial label is red from the bound on" \
  has "$out" 'panel      shows "Not connected to USB!" in red, width 0.000uS, code 0x0'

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

# Sets DeviceName with reg add: its type and data as reg takes them.
set_device_name() {
  "$WINE" reg add "$key\\Parameters" /v DeviceName /t "$1" /d "$2" /f >/dev/null 2>&1 </dev/null
}

# Types the panel opens all the same are no failure, and the registry line names them.
set_device_name REG_MULTI_SZ '\\.\USBIODS0'
run "$exe" --check
echo "--- DeviceName a multi-string holding the path (exit status $status):"
echo "$out"
check "--check exits 0 for a multi-string the panel opens" test "$status" = 0
check "the registry line names the type" has "$out" "(a multi-string, not a string: the panel opens its bytes up to the first NUL as the path)"
check "the serial number follows" has "$out" "serial     USB s/n: 48879"

set_device_name REG_BINARY "$(printf '%s' '\\.\USBIODS0' | od -An -tx1 | tr -d ' \n')00"
run "$exe" --check
echo "--- DeviceName binary data holding the path (exit status $status):"
echo "$out"
check "--check exits 0 for binary data the panel opens" test "$status" = 0
check "the registry line names it" has "$out" "(binary data, not a string: the panel opens its bytes up to the first NUL as the path)"

# An expandable string: the panel opens it as it stands, %VARIABLES% and all.
set_device_name REG_EXPAND_SZ '\\.\%QUORVANE_DEVICE%'
run "$exe" --check
echo "--- DeviceName an expandable string with a variable (exit status $status):"
echo "$out"
check "--check exits 4 when the unexpanded path does not open" test "$status" = 4
check "the device step names the path as opened" has "$out" 'device     failed: cannot open \\.\%QUORVANE_DEVICE%'
check "the cause is the variable the panel does not expand" \
  has "$out" "cause      DeviceName is an expandable string (REG_EXPAND_SZ) holding %VARIABLES%, which the panel does not expand"

# 255 characters and the NUL are one byte more than the panel's buffer: the value reads as missing.
set_device_name REG_SZ "\\\\.\\$(printf 'U%.0s' $(seq 251))"
run "$exe" --check
echo "--- DeviceName of 255 characters (exit status $status):"
echo "$out"
check "--check exits 3 for a DeviceName the buffer cannot hold" test "$status" = 3
check "it says how long the value is, and the buffer" \
  has "$out" "takes 256 bytes with its terminating NUL, and the panel reads it into a buffer of 255"
check "and what to do" has "$out" "give the device a path of at most 254 bytes"

# A character the ANSI code page has no place for: the ANSI calls make it '?' or a look-alike
# (Wine: an omega becomes "O"). Written with regedit from a UTF-16 file, so no command line's code
# page comes between.
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Delcom\\USBIODS\\Parameters]\r\n"DeviceName"="\\\\\\\\.\\\\USBIODS\xce\xa9"\r\n' |
  iconv -f UTF-8 -t UTF-16LE | { printf '\xff\xfe'; cat; } >"$work/omega.reg"
"$WINE" regedit /s "$(wine_run winepath -w "$work/omega.reg")" >/dev/null 2>&1 </dev/null
run "$exe" --check
echo "--- DeviceName with a character outside the ANSI code page (exit status $status):"
echo "$out"
check "--check exits 4 when the changed path does not open" test "$status" = 4
check "the cause names the value as stored and as the ANSI calls read it" \
  has "$out" 'cause      DeviceName is "\\.\USBIODS'$'\xce\xa9''", which holds characters this PC'"'"'s ANSI code page has no place for'

# A path whose folder does not exist: the open says "path not found", and the cause is the
# not-found one.
set_device_name REG_SZ 'C:\no-such-folder\usbiods0'
run "$exe" --check
echo "--- DeviceName in a folder that does not exist (exit status $status):"
echo "$out"
check "--check exits 4 for a path not found" test "$status" = 4
check "the cause is the not-found one" has "$out" "cause      the driver is not running or not installed, the device is unplugged, or DeviceName names the wrong device"
set_device_name REG_SZ '\\.\USBIODS0'

# The panel's own display beside the check's report of the same road: the panel runs until its
# serial label shows SERIAL (its first refresh, or the bound of a command that hangs), then ends;
# the check's report must name that label as the panel draws it (in red when its pixels are red)
# and the width the panel shows.
agrees() {  # agrees CASE SERIAL
  local state serial_line width red shown expected
  if ! start_panel "$exe" "$work/panel.log" 60; then
    check "$1: the panel starts" false
    return
  fi
  state=$(probe --wait 20 --until "$2")
  serial_line=$(grep -F "text=$2" <<<"$state" | head -n1)
  width=$(grep -oE 'text=[0-9]+\.[0-9]{3}uS$' <<<"$state" | head -n1)
  # The probe reads each control's text as Wine's server holds it, so it can come between the
  # setters of one snapshot: the serial label's new text already there, the width's not yet.
  local look
  for look in 1 2 3 4 5; do
    [[ -n $width ]] && break
    width=$(probe | grep -oE 'text=[0-9]+\.[0-9]{3}uS$' | head -n1)
  done
  width=${width#text=}
  red=$(sed -n 's/.* red=\([0-9]*\) .*/\1/p' <<<"$serial_line")
  press_keys "$window" Escape
  wait_for_exit "$panel_pid" 10 || kill "$panel_pid" 2>/dev/null
  shown="\"$2\""
  [[ ${red:-0} -gt 0 ]] && shown+=" in red"
  run "$exe" --check
  echo "--- $1: the panel shows $shown, width $width; the check (exit status $status):"
  echo "$out"
  check "$1: the panel's serial label shows $2" test -n "$serial_line"
  if [[ $status == 0 ]]; then
    check "$1: the check's serial number is the panel's" has "$out" "serial     $2"
    check "$1: the check's width is the panel's" has "$out" ": width $width, "
  else
    expected="panel      shows $shown, width $width, "
    check "$1: the check's panel line is the panel's serial label and width" has "$out" "$expected"
  fi
}
agrees "the instrument answers" "USB s/n: 48879"
set_device_name REG_MULTI_SZ '\\.\USBIODS0'
agrees "DeviceName a multi-string" "USB s/n: 48879"
set_device_name REG_BINARY "$(printf '%s' '\\.\USBIODS0' | od -An -tx1 | tr -d ' \n')00"
agrees "DeviceName binary data" "USB s/n: 48879"
set_device_name REG_DWORD 1
agrees "DeviceName a DWORD" "Not connected to USB!"
set_device_name REG_EXPAND_SZ '\\.\%QUORVANE_DEVICE%'
agrees "DeviceName with an unexpanded variable" "Not connected to USB!"
set_device_name REG_SZ "\\\\.\\$(printf 'U%.0s' $(seq 251))"
agrees "DeviceName of 255 characters" "Not connected to USB!"
"$WINE" regedit /s "$(wine_run winepath -w "$work/omega.reg")" >/dev/null 2>&1 </dev/null
agrees "DeviceName outside the ANSI code page" "Not connected to USB!"
set_device_name REG_SZ 'C:\no-such-folder\usbiods0'
agrees "DeviceName in a folder that does not exist" "Not connected to USB!"
set_device_name REG_SZ '\\.\USBIODS0'
ctl unplug
agrees "the device unplugged" "Not connected to USB!"
ctl plug
ctl mode hang
agrees "the driver hangs" "Not connected to USB!"
ctl mode steady

finish
