#!/usr/bin/env bash
# The installers under Wine, as an administrator's silent deployment would run them: install this
# build's package; the program, licence texts, Start-menu shortcuts and uninstall entry are there;
# the installed program, started from its installed path, shows the test driver's serial number.
# One Quorvane per PC, across both architectures and both views of the registry (a 32-bit
# package's entries live in the 32-bit view of a 64-bit Windows): the same package again adds
# nothing (a rebuild gives the same bytes); the other architecture's package of the same version
# replaces it, or, on 32-bit Windows, the x64 package is refused; a package one version higher
# replaces that; the older packages of both architectures are then refused; uninstall removes the
# program, its folder, the shortcuts and the registry entries. After each step: one uninstall
# entry, and shortcuts that lead to the program installed. Then as an administrator deploys it:
# AUTOSTART=1 puts the program into the machine's Run key (none without it), and the next login
# starts it; an upgrade over that running panel closes it, puts the new program in place with nothing left for a restart of
# Windows, and keeps the start at login; a removal over a running panel closes it and leaves
# nothing. Called by run-wine-tests.sh inside its
# Wine session (WINE, WINEPREFIX and DISPLAY exported, QUORVANE_WINE_KIND set; the usbiods-wdm
# driver started, DeviceName registered); the other architecture's packages come from its build
# beside BUILD_DIR (scripts/build-windows.sh builds both).
#   installer_test.sh BUILD_DIR WORK_DIR
set -uo pipefail
# shellcheck source=../lib-checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib-checks.sh"
# shellcheck source=../../scripts/lib-wine-session.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib-wine-session.sh"

build=$1
work=$2
kind=${QUORVANE_WINE_KIND:?installer_test: run it through run-wine-tests.sh}

[[ -n "${DISPLAY:-}" ]] || { echo "installer_test: no DISPLAY: run it through run-wine-tests.sh" >&2; exit 1; }
# Where each architecture's package installs on this kind of Windows.
program_files='C:\Program Files\Quorvane\'
program_files_x86='C:\Program Files (x86)\Quorvane\'
case $kind in
  win64) arch=x64 other_arch=x86 other_build=$build/../windows-x86 dir=$program_files other_dir=$program_files_x86 ;;
  wow64) arch=x86 other_arch=x64 other_build=$build/../windows dir=$program_files_x86 other_dir=$program_files ;;
  win32) arch=x86 other_arch=x64 other_build=$build/../windows dir=$program_files other_dir= ;;
  *) echo "installer_test: no kind of Windows $kind" >&2; exit 2 ;;
esac
shopt -s nullglob
packages=("$build"/quorvane-*-$arch.msi)
upgrades=("$build"/tests/windows/upgrade/quorvane-*-$arch.msi)
shopt -u nullglob
if [[ ${#packages[@]} != 1 || ${#upgrades[@]} != 1 ]]; then
  echo "FAILED: expected one $arch installer and one upgrade package in $build (the msi targets; wixl)"
  exit 1
fi
package=${packages[0]}
upgrade=${upgrades[0]}
version=$(basename "$package" "-$arch.msi")
version=${version#quorvane-}
other=$other_build/quorvane-$version-$other_arch.msi
[[ -f $other ]] || { echo "FAILED: no $other: build both architectures (scripts/build-windows.sh does)"; exit 1; }
next_version=$(basename "$upgrade" "-$arch.msi")
next_version=${next_version#quorvane-}

# Start at login: the Run value in this package's view of the registry (and the other view, which
# must stay empty), and the choice remembered for an upgrade, in the 32-bit view for both packages.
case $kind in
  win64) run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
         other_run_key='HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Run'
         remembered_key='HKLM\Software\Wow6432Node\Quorvane' ;;
  wow64) run_key='HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Run'
         other_run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
         remembered_key='HKLM\Software\Wow6432Node\Quorvane' ;;
  win32) run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run' other_run_key=
         remembered_key='HKLM\Software\Quorvane' ;;
esac
# reg_value KEY NAME: the value's data; nothing when there is no such value.
reg_value() {
  wine_run reg query "$1" /v "$2" 2>/dev/null |
    awk -v name="$2" '$1 == name && $2 ~ /^REG_/ {sub(/^ +[^ ]+ +[^ ]+ +/, ""); print}'
}
no_start_at_login() {
  [[ -z "$(reg_value "$run_key" Quorvane)" && -z "$(reg_value "$remembered_key" AutoStart)" ]] &&
    { [[ -z $other_run_key ]] || [[ -z "$(reg_value "$other_run_key" Quorvane)" ]]; }
}
# Nothing of Quorvane's waits for the next restart of Windows to be replaced or removed.
nothing_pending() {
  ! reg_value 'HKLM\System\CurrentControlSet\Control\Session Manager' PendingFileRenameOperations |
    grep -qi quorvane
}
# Just the package's files in its folder: no temporary copy waiting for a restart.
only_package_files() { test "$(cd "$install_dir" && LC_ALL=C ls | tr '\n' ' ')" = "LICENSE.txt THIRD-PARTY-NOTICES.txt quorvane.exe "; }
panel_pid=
trap '[[ -n "$panel_pid" ]] && kill "$panel_pid" 2>/dev/null' EXIT
# closed_for_it WHAT: the panel started last has ended (bounded), killed if not.
closed_for_it() {
  if wait_for_exit "$panel_pid" 15; then
    echo "ok: $1: the running panel was closed"
  else
    echo "FAILED: $1: the panel still runs"
    failures=$((failures + 1))
    kill "$panel_pid" 2>/dev/null
  fi
  panel_pid=
}

# msiexec ARGS...: its exit code (1603 reads as 67 through the 8-bit status), its log in $work.
msiexec() { wine_run msiexec "$@" /qn /l*v "$work/msiexec.log" >/dev/null; }

install_dir=$(unix_path "$dir")
# The entries of installed products named Quorvane under a registry key, one per line as
# "KEY<tab>VALUE-NAME<tab>DATA" for every value of theirs.
entries() {  # entries KEY
  wine_run reg query "$1" /s | awk -v OFS='\t' '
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

# Every uninstall entry named Quorvane, from both views of the registry, as Programs and Features
# lists them; 32-bit Windows has one view.
installed_entries() {
  entries "$uninstall_key"
  [[ $kind == win32 ]] || entries "$uninstall_key_x86"
}

echo "installing $(basename "$package") on $kind Windows"
msiexec /i "$(wine_run winepath -w "$package")"
check "msiexec /i ... /qn succeeds" test $? = 0
for file in quorvane.exe LICENSE.txt THIRD-PARTY-NOTICES.txt; do
  check "$dir$file" cmp -s "$install_dir/$file" "$build/packaging/windows/stage/$file"
done
# Where this Windows put the Start menu for the installation (Wine: the user's; Windows: all users').
menu=$(sed -n 's/^Property(S): ProgramMenuFolder = //p' "$work/msiexec.log" | tr -d '\r' | head -n1)
shortcut="$(unix_path "$menu")/Quorvane.lnk"
check "Start-menu shortcut in $menu" test -f "$shortcut"
check "the shortcut leads to the installed program" grep -aqiF "${dir}quorvane.exe" "$shortcut"
check_shortcut="$(unix_path "$menu")/Quorvane device check.lnk"
check "Start-menu shortcut to the device check" test -f "$check_shortcut"
# A shortcut keeps its arguments as UTF-16: dropping the NULs leaves the text.
has_check_argument() { tr -d '\000' <"$check_shortcut" | grep -aq -- '--check'; }
check "the device check's shortcut runs the program with --check" has_check_argument

uninstall=$(installed_entries)
awk -F'\t' '$2 ~ /^(DisplayName|DisplayVersion|Publisher|InstallLocation|UninstallString)$/ {print "  " $2 ": " $3}' <<<"$uninstall"
echo "  under: $(awk -F'\t' '{print $1}' <<<"$uninstall" | sort -u)"
check "one uninstall entry in both views" test "$(entry_count "$uninstall")" = 1
if [[ $kind == wow64 ]]; then
  check "in the 32-bit view" test "$(entry_count "$(entries "$uninstall_key_x86")")" = 1
fi
check "its version $version" test "$(value_of "$uninstall" DisplayVersion)" = "$version"
check "its publisher" test "$(value_of "$uninstall" Publisher)" = "The Quorvane developers"
check "its install location" test "$(value_of "$uninstall" InstallLocation)" = "$dir"
check "no Modify, no Repair" test "$(value_of "$uninstall" NoModify)$(value_of "$uninstall" NoRepair)" = 0x10x1
icon=$(value_of "$(entries "$products_key")" ProductIcon)
check "its icon ($icon)" test -n "$icon" -a -f "$(unix_path "$icon")"
check "no start at login without AUTOSTART" no_start_at_login

# The installed program, from its installed path, against the test driver.
ctl status 68 7B serial 4660
start_panel "${dir}quorvane.exe" "$work/installed-panel.log"
state=$(probe --wait 30 --until 'USB s/n: 4660')
check "the installed program shows USB s/n: 4660" grep -q 'text=USB s/n: 4660$' <<<"$state"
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
  uninstall=$(installed_entries)
  check "$1: one uninstall entry" test "$(entry_count "$uninstall")" = 1
  check "$1: at version $2" test "$(value_of "$uninstall" DisplayVersion)" = "$2"
  check "$1: in $3" test "$(value_of "$uninstall" InstallLocation)" = "$3"
  local program="${3}quorvane.exe"
  check "$1: the program is there" test -f "$(unix_path "$program")"
  check "$1: the shortcut leads to it" grep -aqiF "$program" "$shortcut"
  check "$1: the device check's shortcut too" grep -aqiF "$program" "$check_shortcut"
}

echo "installing $(basename "$package") again"
msiexec /i "$(wine_run winepath -w "$package")"
check "the same package again: msiexec succeeds" test $? = 0
one_quorvane "the same package again" "$version" "$dir"

echo "installing $(basename "$other") on top"
msiexec /i "$(wine_run winepath -w "$other")"
status=$?
if [[ -n $other_dir ]]; then
  check "the $other_arch package of the same version: msiexec succeeds" test "$status" = 0
  one_quorvane "the $other_arch package on top" "$version" "$other_dir"
  check "the $arch program is gone" test ! -e "$install_dir/quorvane.exe"
else
  # 32-bit Windows: Windows Installer refuses a package for another processor before it reads
  # anything of it (1633, which reads as 97 through the 8-bit status).
  check "the x64 package is refused on 32-bit Windows: not for this processor" test "$status" = 97
  one_quorvane "after it" "$version" "$dir"
fi

echo "upgrading to $(basename "$upgrade")"
msiexec /i "$(wine_run winepath -w "$upgrade")"
check "installing $next_version over $version succeeds" test $? = 0
one_quorvane "upgraded" "$next_version" "$dir"
[[ -n $other_dir ]] && check "the $other_arch program is gone" test ! -e "$(unix_path "$other_dir")/quorvane.exe"

for older in "$package" "$other"; do
  msiexec /i "$(wine_run winepath -w "$older")"
  status=$?
  check "the older package $(basename "$older") is refused" test "$status" != 0
  one_quorvane "after it" "$next_version" "$dir"
done

msiexec /x "$(wine_run winepath -w "$upgrade")"
check "msiexec /x ... /qn succeeds" test $? = 0
check "the program and its folder are gone" test ! -e "$install_dir"
[[ -n $other_dir ]] && check "and the $other_arch folder" test ! -e "$(unix_path "$other_dir")"
check "the shortcut is gone" test ! -e "$shortcut"
check "the device check's shortcut is gone" test ! -e "$check_shortcut"
check "the uninstall entry is gone, from both views" test -z "$(installed_entries)"
check "the installer's product registration is gone" test -z "$(entries "$products_key")"

echo "installing $(basename "$package") with AUTOSTART=1"
msiexec /i "$(wine_run winepath -w "$package")" AUTOSTART=1
check "msiexec /i ... AUTOSTART=1 /qn succeeds" test $? = 0
at_login=$(reg_value "$run_key" Quorvane)
echo "  $run_key: Quorvane = $at_login"
echo "  $remembered_key: AutoStart = $(reg_value "$remembered_key" AutoStart)"
check "start at login: the machine's Run key starts the installed program" test "$at_login" = "\"${dir}quorvane.exe\""
[[ -n $other_run_key ]] && check "in this package's view only" test -z "$(reg_value "$other_run_key" Quorvane)"
check "the choice is remembered" test "$(reg_value "$remembered_key" AutoStart)" = 1

# A login: a new Wine session, whose start runs the machine's Run key as Windows' logon does.
echo "logging on again"
"$WINESERVER" -k
"$WINESERVER" -w
"$WINESERVER" -p
"$WINE" wineboot >/dev/null 2>&1 </dev/null &
window=$(wait_for_window Quorvane 60)
check "at the next login the panel starts by itself" test -n "$window"
# The process that owns it, as Wine gives it (no child of this shell).
panel_pid=
[[ -n "$window" ]] && panel_pid=$(xprop -id "$window" _NET_WM_PID | awk '{print $3}')
# The test driver, as the session had it, for what runs after.
wine_run sc start usbiodswdm >/dev/null

echo "upgrading to $(basename "$upgrade") over the running panel"
check "the panel started at login runs" test -n "$panel_pid"
msiexec /i "$(wine_run winepath -w "$upgrade")"
status=$?
check "upgrading over a running panel succeeds with no restart of Windows to wait for (exit $status)" test "$status" = 0
closed_for_it "the upgrade"
# What an administrator would look at: the folder, and Programs and Features.
show_state() {
  if [[ -d $install_dir ]]; then
    echo "  $dir: $(cd "$install_dir" && LC_ALL=C ls | tr '\n' ' ')"
  else
    echo "  $dir: (no folder)"
  fi
  echo "  uninstall entries: $(awk -F'\t' '$2 == "DisplayVersion" {print "Quorvane " $3}' <<<"$(installed_entries)")"
}
show_state
one_quorvane "upgraded over a running panel" "$next_version" "$dir"
check "the program there is $next_version's" test "$(wine_run "${dir}quorvane.exe" --version)" = "quorvane $next_version"
check "its folder holds the package's files alone" only_package_files
check "nothing of it waits for a restart of Windows" nothing_pending
kept=$(reg_value "$run_key" Quorvane)
echo "  after the upgrade, $run_key: Quorvane = ${kept:-(none)}"
check "start at login kept across the upgrade" test "$kept" = "\"${dir}quorvane.exe\""

echo "removing it under a running panel"
start_panel "${dir}quorvane.exe" "$work/removed-panel.log"
check "the upgraded panel runs" test -n "$window"
msiexec /x "$(wine_run winepath -w "$upgrade")"
status=$?
check "removing it under a running panel succeeds (exit $status)" test "$status" = 0
closed_for_it "the removal"
show_state
check "the program and its folder are gone" test ! -e "$install_dir"
check "nothing of it waits for a restart of Windows" nothing_pending
check "no start at login left" no_start_at_login
no_key() { ! wine_run reg query "$1" >/dev/null; }
check "nor the remembered choice's key" no_key "$remembered_key"
check "the uninstall entry is gone" test -z "$(installed_entries)"
finish
