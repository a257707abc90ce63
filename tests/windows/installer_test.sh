#!/usr/bin/env bash
# The installers under Wine, as an administrator's silent deployment would run them: install the
# x64 package; the program, licence texts, Start-menu shortcut and uninstall entry are there; the
# installed program, started from its installed path, shows the test driver's serial number. One
# Quorvane per PC: the same package again adds nothing (a rebuild gives the same bytes); the x86
# package of the same version replaces it; a package one version higher replaces that; the older
# packages of both architectures are then refused; uninstall removes the program, its folder, the
# shortcuts and the registry entries. After each step: one uninstall entry, and shortcuts that
# lead to the program installed. Called by run-wine-tests.sh inside its Wine session (WINE,
# WINEPREFIX and DISPLAY exported; the usbiods-wdm driver started, DeviceName registered); the
# x86 package comes from the windows-x86 build beside BUILD_DIR (scripts/build-windows.sh).
#   installer_test.sh BUILD_DIR WORK_DIR
set -uo pipefail
# shellcheck source=../lib-checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib-checks.sh"
# shellcheck source=lib-wine.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib-wine.sh"

build=$1
work=$2

[[ -n "${DISPLAY:-}" ]] || { echo "installer_test: no DISPLAY: run it through run-wine-tests.sh" >&2; exit 1; }
shopt -s nullglob
packages=("$build"/quorvane-*-x64.msi)
upgrades=("$build"/tests/windows/upgrade/quorvane-*-x64.msi)
shopt -u nullglob
if [[ ${#packages[@]} != 1 || ${#upgrades[@]} != 1 ]]; then
  echo "FAILED: expected one installer and one upgrade package in $build (the msi targets; wixl)"
  exit 1
fi
package=${packages[0]}
upgrade=${upgrades[0]}
version=$(basename "$package" -x64.msi)
version=${version#quorvane-}
other=$build/../windows-x86/quorvane-$version-x86.msi
[[ -f $other ]] || { echo "FAILED: no $other: build the windows-x86 preset too (scripts/build-windows.sh does)"; exit 1; }
next_version=$(basename "$upgrade" -x64.msi)
next_version=${next_version#quorvane-}

# msiexec ARGS...: its exit code (1603 reads as 67 through the 8-bit status), its log in $work.
msiexec() { wine_out msiexec "$@" /qn /l*v "$work/msiexec.log" >/dev/null; }
unix_path() { wine_out winepath -u "$1"; }

install_dir=$(unix_path 'C:\Program Files\Quorvane')
install_dir_x86=$(unix_path 'C:\Program Files (x86)\Quorvane')
# The entries of installed products named Quorvane under a registry key, one per line as
# "KEY<tab>VALUE-NAME<tab>DATA" for every value of theirs.
entries() {  # entries KEY
  wine_out reg query "$1" /s | awk -v OFS='\t' '
    /^HKEY_/ {key = $0; next}
    /^    [^ ]/ {sub(/^    /, ""); name = $1; data = $0; sub(/^[^ ]+ +[^ ]+ +/, "", data);
                 if ($2 !~ /^REG_/) data = ""; values[key] = values[key] name OFS data "\n"}
    END {for (k in values) if (values[k] ~ /(DisplayName|ProductName)\tQuorvane\n/) {
           n = split(values[k], lines, "\n"); for (i = 1; i < n; ++i) print k, lines[i]}}'
}
# A 32-bit package's entry is in the 32-bit view of the registry.
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
uninstall_key_x86='HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall'
products_key='HKLM\Software\Classes\Installer\Products'
value_of() { awk -F'\t' -v name="$2" '$2 == name {print $3}' <<<"$1"; }
entry_count() { awk -F'\t' '{print $1}' <<<"$1" | sort -u | grep -c .; }

echo "installing $(basename "$package")"
msiexec /i "$(wine_out winepath -w "$package")"
check "msiexec /i ... /qn succeeds" test $? = 0
for file in quorvane.exe LICENSE.txt THIRD-PARTY-NOTICES.txt; do
  check "C:\\Program Files\\Quorvane\\$file" cmp -s "$install_dir/$file" "$build/packaging/windows/stage/$file"
done
# Where this Windows put the Start menu for the installation (Wine: the user's; Windows: all users').
menu=$(sed -n 's/^Property(S): ProgramMenuFolder = //p' "$work/msiexec.log" | tr -d '\r' | head -n1)
shortcut="$(unix_path "$menu")/Quorvane.lnk"
check "Start-menu shortcut in $menu" test -f "$shortcut"
check "the shortcut leads to the installed program" grep -aqi 'Program Files\\Quorvane\\quorvane.exe' "$shortcut"
check_shortcut="$(unix_path "$menu")/Quorvane device check.lnk"
check "Start-menu shortcut to the device check" test -f "$check_shortcut"
# A shortcut keeps its arguments as UTF-16: dropping the NULs leaves the text.
has_check_argument() { tr -d '\000' <"$check_shortcut" | grep -aq -- '--check'; }
check "the device check's shortcut runs the program with --check" has_check_argument

uninstall=$(entries "$uninstall_key")
awk -F'\t' '$2 ~ /^(DisplayName|DisplayVersion|Publisher|InstallLocation|UninstallString)$/ {print "  " $2 ": " $3}' <<<"$uninstall"
check "one uninstall entry" test "$(entry_count "$uninstall")" = 1
check "its version $version" test "$(value_of "$uninstall" DisplayVersion)" = "$version"
check "its publisher" test "$(value_of "$uninstall" Publisher)" = "The Quorvane developers"
check "its install location" test "$(value_of "$uninstall" InstallLocation)" = 'C:\Program Files\Quorvane\'
check "no Modify, no Repair" test "$(value_of "$uninstall" NoModify)$(value_of "$uninstall" NoRepair)" = 0x10x1
icon=$(value_of "$(entries "$products_key")" ProductIcon)
check "its icon ($icon)" test -n "$icon" -a -f "$(unix_path "$icon")"

# The installed program, from its installed path, against the test driver.
ctl status 68 7B
ctl serial 4660
"$WINE" 'C:\Program Files\Quorvane\quorvane.exe' >"$work/installed-panel.log" 2>&1 </dev/null &
panel_pid=$!
state=
for _ in $(seq 300); do
  state=$(probe)
  grep -q 'text=USB s/n: 4660$' <<<"$state" && break
  sleep 0.1
done
check "the installed program shows USB s/n: 4660" grep -q 'text=USB s/n: 4660$' <<<"$state"
window=$(wait_for_window Quorvane 10)
[[ -n "$window" ]] && check "Escape is typed into the installed program" press_keys "$window" Escape
if wait_for_exit "$panel_pid" 15; then
  echo "ok: Escape ends the installed program"
else
  echo "FAILED: the installed program still runs after Escape"
  failures=$((failures + 1))
  kill "$panel_pid" 2>/dev/null
fi

# What is installed after a step: one uninstall entry, at this version and place, and the menu's
# shortcuts lead to the program there.
one_quorvane() {  # one_quorvane WHEN VERSION 'C:\...\Quorvane\'
  uninstall=$(entries "$uninstall_key"; entries "$uninstall_key_x86")
  check "$1: one uninstall entry" test "$(entry_count "$uninstall")" = 1
  check "$1: at version $2" test "$(value_of "$uninstall" DisplayVersion)" = "$2"
  check "$1: in $3" test "$(value_of "$uninstall" InstallLocation)" = "$3"
  local program="${3}quorvane.exe"
  check "$1: the program is there" test -f "$(unix_path "$program")"
  check "$1: the shortcut leads to it" grep -aqiF "$program" "$shortcut"
  check "$1: the device check's shortcut too" grep -aqiF "$program" "$check_shortcut"
}

echo "installing $(basename "$package") again"
msiexec /i "$(wine_out winepath -w "$package")"
check "the same package again: msiexec succeeds" test $? = 0
one_quorvane "the same package again" "$version" 'C:\Program Files\Quorvane\'

echo "installing $(basename "$other") on top"
msiexec /i "$(wine_out winepath -w "$other")"
check "the x86 package of the same version: msiexec succeeds" test $? = 0
one_quorvane "the x86 package on top" "$version" 'C:\Program Files (x86)\Quorvane\'
check "the x64 program is gone" test ! -e "$install_dir/quorvane.exe"

echo "upgrading to $(basename "$upgrade")"
msiexec /i "$(wine_out winepath -w "$upgrade")"
check "installing $next_version over $version succeeds" test $? = 0
one_quorvane "upgraded" "$next_version" 'C:\Program Files\Quorvane\'
check "the x86 program is gone" test ! -e "$install_dir_x86/quorvane.exe"

for older in "$package" "$other"; do
  msiexec /i "$(wine_out winepath -w "$older")"
  status=$?
  check "the older package $(basename "$older") is refused" test "$status" != 0
  one_quorvane "after it" "$next_version" 'C:\Program Files\Quorvane\'
done

msiexec /x "$(wine_out winepath -w "$upgrade")"
check "msiexec /x ... /qn succeeds" test $? = 0
check "the program and its folder are gone" test ! -e "$install_dir" -a ! -e "$install_dir_x86"
check "the shortcut is gone" test ! -e "$shortcut"
check "the device check's shortcut is gone" test ! -e "$check_shortcut"
check "the uninstall entry is gone" test -z "$(entries "$uninstall_key"; entries "$uninstall_key_x86")"
check "the installer's product registration is gone" test -z "$(entries "$products_key")"
finish
