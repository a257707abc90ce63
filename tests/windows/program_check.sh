#!/usr/bin/env bash
# Checks the built quorvane.exe as it ships, without running it (so also the 32-bit one, which
# this machine cannot run): the PE machine; an import table Windows 7 SP1 can load (only system
# DLLs it has, and none of the newer functions a program like this could reach for); a manifest
# for its architecture naming Windows 7 to 11 and the DPI awareness for each; the version block;
# stripped, with its debug info in quorvane.exe.debug behind a matching .gnu_debuglink.
#   program_check.sh PROGRAM x64|x86 VERSION      (mingw-w64 binutils for that architecture)
set -uo pipefail
# shellcheck source=../lib-checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib-checks.sh"

program=${1:?usage: program_check.sh PROGRAM x64|x86 VERSION}
arch=${2:?}
version=${3:?}
case "$arch" in
  x64) prefix=x86_64-w64-mingw32 format=pei-x86-64 manifest_arch=amd64 ;;
  x86) prefix=i686-w64-mingw32 format=pei-i386 manifest_arch=x86 ;;
  *) echo "program_check: unknown architecture $arch" >&2; exit 2 ;;
esac
objdump=${OBJDUMP:-$prefix-objdump}
windres=${WINDRES:-$prefix-windres}

# The DLLs a Windows 7 SP1 PC has, of those the program may import. A new one has to be added
# here on purpose, after checking that Windows 7 ships it.
allowed_dlls=(KERNEL32.dll USER32.dll GDI32.dll COMCTL32.dll ADVAPI32.dll msvcrt.dll)
# Functions newer than Windows 7 SP1 that a program like this one could be tempted to import.
# The per-monitor DPI family, reached at run time instead (src/ui/win32/dpi.cpp):
newer_functions=(GetDpiForWindow GetDpiForSystem AdjustWindowRectExForDpi SetThreadDpiAwarenessContext
  GetThreadDpiAwarenessContext GetWindowDpiAwarenessContext GetAwarenessFromDpiAwarenessContext
  AreDpiAwarenessContextsEqual GetSystemMetricsForDpi SetProcessDpiAwarenessContext
  EnableNonClientDpiScaling GetDpiForMonitor SetProcessDpiAwareness GetProcessDpiAwareness
  SystemParametersInfoForDpi GetSystemDpiForProcess LogicalToPhysicalPointForPerMonitorDPI
  PhysicalToLogicalPointForPerMonitorDPI)
# ... and Windows 8 and 10 calls that runtimes and helpers reach for (the precise clock, thread
# names, address waits, newer file and DLL-path calls):
newer_functions+=(GetSystemTimePreciseAsFileTime SetThreadDescription GetThreadDescription
  WaitOnAddress WakeByAddressSingle WakeByAddressAll CreateFile2 CopyFile2 GetCurrentThreadStackLimits
  SetDefaultDllDirectories AddDllDirectory RemoveDllDirectory GetOverlappedResultEx
  PrefetchVirtualMemory SetProcessMitigationPolicy GetProcessMitigationPolicy VirtualAlloc2
  MapViewOfFile3 QueryUnbiasedInterruptTimePrecise GetPointerType)


[[ -f "$program" ]] || { echo "program_check: $program not found" >&2; exit 1; }
headers=$("$objdump" -p "$program") || { echo "program_check: $objdump cannot read $program" >&2; exit 1; }
sections=$("$objdump" -h "$program")
resources=$("$windres" -i "$program" -O rc 2>/dev/null)

check "PE format $format" grep -q "file format $format\$" <<<"$sections"
# Windows 7 is 6.1; a program asking for a newer subsystem does not start there.
subsystem=$(awk '/^MajorSubsystemVersion/{major=$2} /^MinorSubsystemVersion/{minor=$2} END{print major "." minor}' <<<"$headers")
check "subsystem version $subsystem is at most Windows 7's 6.1" \
  awk -v v="$subsystem" 'BEGIN{split(v, p, "."); exit !(p[1] < 6 || (p[1] == 6 && p[2] <= 1))}'

# The import table: "DLL Name: X" lines, then "hint name" lines for each function.
imports=$(awk '/^\tDLL Name:/{dll=$3; print "dll " dll; next}
               dll != "" && /^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_]/{print "fn " dll " " $3}
               /^$/{dll=""}' <<<"$headers")
[[ -n "$imports" ]] || { echo "FAILED: no import table read"; exit 1; }
bad_dlls=()
while read -r dll; do
  known=0
  for allowed in "${allowed_dlls[@]}"; do [[ "${dll,,}" == "${allowed,,}" ]] && known=1; done
  [[ $known == 1 ]] || bad_dlls+=("$dll")
done < <(awk '$1 == "dll" {print $2}' <<<"$imports")
check "imports only DLLs of Windows 7 SP1 (${bad_dlls[*]:-all known})" test ${#bad_dlls[@]} = 0
bad_functions=()
for function in "${newer_functions[@]}"; do
  grep -q " $function\$" <<<"$imports" && bad_functions+=("$function")
done
check "imports no function newer than Windows 7 SP1 (${bad_functions[*]:-none})" test ${#bad_functions[@]} = 0

# The manifest, as windres prints it: one quoted line per line of XML, quotes doubled.
manifest=$(sed -n '/RT_MANIFEST/,/^END/p' <<<"$resources" | tr -d '"')
check "manifest for processorArchitecture $manifest_arch" \
  grep -q "name=Quorvane.Panel version=[0-9.]* processorArchitecture=$manifest_arch/>" <<<"$manifest"
for os in "35138b9a-5d96-4fbd-8e2d-a2440225f93a Windows 7" "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 Windows 8" \
          "1f676c76-80e1-4239-95bb-83d0f6d0da78 Windows 8.1" "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a Windows 10 and 11"; do
  check "manifest supports ${os#* }" grep -q "supportedOS Id={${os%% *}}" <<<"$manifest"
done
check "manifest: per-monitor on 8.1, system DPI on 7 and 8" grep -q '>true/pm</dpiAware>' <<<"$manifest"
check "manifest: per-monitor v2 on Windows 10" grep -q '>PerMonitorV2, PerMonitor</dpiAwareness>' <<<"$manifest"

# The version block, as Explorer shows it under Properties, Details.
IFS=. read -r major minor patch <<<"$version"
check "FILEVERSION $major,$minor,$patch,0" grep -q "^ FILEVERSION $major, $minor, $patch, 0\$" <<<"$resources"
check "PRODUCTVERSION $major,$minor,$patch,0" grep -q "^ PRODUCTVERSION $major, $minor, $patch, 0\$" <<<"$resources"
while IFS='=' read -r name value; do
  check "$name: $value" grep -qF "VALUE \"$name\", \"$value\"" <<<"$resources"
done <<EOT
FileDescription=Quorvane status panel
ProductName=Quorvane
CompanyName=The Quorvane developers
LegalCopyright=Copyright (c) 2026 The Quorvane developers
OriginalFilename=quorvane.exe
FileVersion=$version
ProductVersion=$version
EOT

# What the loader is told: address-space randomisation, no execution of data, and aware of
# terminal services (Remote Desktop gives it the session's own settings, no compatibility layer).
characteristics=$(sed -n '/^DllCharacteristics/,/^SizeOfStackReserve/p' <<<"$headers")
for flag in DYNAMIC_BASE NX_COMPAT TERMINAL_SERVICE_AWARE; do
  check "DllCharacteristics: $flag" grep -q "$flag" <<<"$characteristics"
done
# The stack protector, its runtime linked in (the imports above name no libssp DLL).
nm=${NM:-${objdump%objdump}nm}
check "built with the stack protector (__stack_chk_fail in the program)" \
  bash -c "'$nm' '$program.debug' 2>/dev/null | grep -q __stack_chk_fail"

# Stripped, and the debug file beside it matches (objdump follows the link only when its
# checksum does).
check "no debug sections in the program" test "$(grep -c ' \.debug_' <<<"$sections")" = 0
check "a .gnu_debuglink section" grep -q ' \.gnu_debuglink ' <<<"$sections"
debug_info=$("$objdump" --dwarf=follow-links --dwarf=info "$program" 2>&1)
check "debug info loaded from quorvane.exe.debug" grep -q 'loaded from [^)]*quorvane.exe.debug)' <<<"$debug_info"
check "the debug info describes the program's own code" grep -q 'DW_AT_name.*: wWinMain$' <<<"$debug_info"

finish
