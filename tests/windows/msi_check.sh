#!/usr/bin/env bash
# Reads the built installer's tables (msiinfo, msiextract from msitools) without installing it,
# for either architecture: per-machine into the right Program Files, the fixed UpgradeCode with
# upgrade and downgrade rows, its launch conditions, the uninstall entry's properties, the
# Start-menu shortcut, the start at login only with AUTOSTART=1, the running panel closed where
# there is no Restart Manager, and the very program and licence texts the build staged.
#   msi_check.sh MSI x64|x86 VERSION STAGE_DIR
set -uo pipefail
# shellcheck source=../lib-checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib-checks.sh"

msi=${1:?usage: msi_check.sh MSI x64|x86 VERSION STAGE_DIR}
arch=${2:?}
version=${3:?}
stage=${4:?}
x64_code='{4C5B477C-9655-458B-8A93-5CB00B75AFB0}'
x86_code='{E1F0A3B6-7C2D-4E58-9A41-3D6B8C0F2E97}'
case "$arch" in
  x64) template='x64;1033' program_files=ProgramFiles64Folder component_attributes=256
       upgrade_code=$x64_code other_code=$x86_code ;;
  x86) template='Intel;1033' program_files=ProgramFilesFolder component_attributes=0
       upgrade_code=$x86_code other_code=$x64_code ;;
  *) echo "msi_check: unknown architecture $arch" >&2; exit 2 ;;
esac
for tool in msiinfo msiextract; do
  command -v "$tool" >/dev/null || { echo "msi_check: $tool is missing (Debian package msitools)" >&2; exit 2; }
done
[[ -f "$msi" ]] || { echo "msi_check: $msi not found (cmake --build ... --target msi)" >&2; exit 1; }
msi=$(realpath "$msi")
stage=$(realpath "$stage")

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-msi.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# The rows of a table, tab-separated, without msiinfo's three header lines. Run in the scratch
# folder: msiinfo writes a table's binary columns (the icon) as files beside it.
table() { (cd "$scratch" && msiinfo export "$msi" "$1") | tail -n +4 | tr -d '\r'; }
has_row() {  # has_row TABLE ROW: ROW is a whole line of the table, fields joined by tabs
  grep -qxF "$2" <<<"$(table "$1")"
}
tab=$'\t'

check "summary: platform and language $template" grep -qx "Template: $template" <<<"$(msiinfo suminfo "$msi")"
check "per-machine (ALLUSERS=1)" has_row Property "ALLUSERS${tab}1"
check "version $version" has_row Property "ProductVersion${tab}$version"
check "name Quorvane" has_row Property "ProductName${tab}Quorvane"
check "publisher" has_row Property "Manufacturer${tab}The Quorvane developers"
check "the fixed UpgradeCode of $arch" has_row Property "UpgradeCode${tab}$upgrade_code"
# The ProductCode and the package code come from what the package is, not from chance.
product_code=$(awk -F'\t' '$1 == "ProductCode" {print $2}' <<<"$(table Property)")
printf '%s\n' "string(UUID u NAMESPACE 9B66F4AB-4E0D-4C4A-90CF-D9849A025B37 NAME \"product $version $arch\" TYPE SHA1 UPPER)" \
  'message("{${u}}")' >"$scratch/product-code.cmake"
expected_product=$(cmake -P "$scratch/product-code.cmake" 2>&1)
check "the ProductCode derived from version and architecture ($product_code)" test "$product_code" = "$expected_product"
check "the uninstall entry's icon" has_row Property "ARPPRODUCTICON${tab}quorvane.ico"
check "the icon is in the package" grep -q "^quorvane.ico${tab}" <<<"$(table Icon)"
check "into Program Files\\Quorvane ($program_files)" has_row Directory "INSTALLDIR${tab}$program_files${tab}Quorvane"
# Component, attributes (256: 64-bit; 4: a registry value as key path) and condition.
components=$(table Component | cut -f1,4,5)
component() { grep "^$1$tab" <<<"$components"; }
check "the program's components for $arch" \
  test "$(component Program | cut -f2-)$(component Licence | cut -f2-)" = "$component_attributes$tab$component_attributes$tab"
check "start at login, in $arch's Run key, only with AUTOSTART=1" \
  test "$(component AutoStart)" = "AutoStart$tab$((component_attributes + 4))${tab}AUTOSTART = \"1\""
check "the choice remembered, in the 32-bit view, only with AUTOSTART=1" \
  test "$(component AutoStartRemembered)" = "AutoStartRemembered${tab}4${tab}AUTOSTART = \"1\""
check "AUTOSTART is taken from the command line of a per-machine install" \
  grep -q "^SecureCustomProperties${tab}.*;AUTOSTART;" <<<"$(table Property);"
check "the choice read back from the registry" has_row RegLocator "RememberedAutoStart${tab}2${tab}Software\\Quorvane${tab}AutoStart${tab}2"
sequence=$(table InstallExecuteSequence)
check "without Restart Manager the running panel is closed first" \
  grep -q "^CloseRunningPanels${tab}NOT MsiRestartManagerSessionKey AND (NOT Installed OR REMOVE~=\"ALL\")${tab}" <<<"$sequence"

# MajorUpgrade: older versions are replaced, newer ones make this one refuse.
check "older versions are upgraded" has_row Upgrade "$upgrade_code${tab}${tab}$version${tab}${tab}1${tab}${tab}WIX_UPGRADE_DETECTED"
check "newer versions are detected" has_row Upgrade "$upgrade_code${tab}$version${tab}${tab}${tab}2${tab}${tab}WIX_DOWNGRADE_DETECTED"
# The other architecture's Quorvane: removed when older or of this version, refusing this one when newer.
IFS=. read -r major minor patch <<<"$version"
check "the other architecture's older or same version is replaced" \
  has_row Upgrade "$other_code${tab}0.0.0${tab}$major.$minor.$((patch + 1))${tab}${tab}256${tab}${tab}QUORVANE_OTHER_ARCHITECTURE"
check "the other architecture's newer versions are detected" \
  has_row Upgrade "$other_code${tab}$version${tab}${tab}${tab}2${tab}${tab}QUORVANE_OTHER_ARCHITECTURE_NEWER"
check "the properties are secured for a per-machine install" \
  grep -q "^SecureCustomProperties${tab}.*QUORVANE_OTHER_ARCHITECTURE;" <<<"$(table Property);"
conditions=$(table LaunchCondition)
check "the other architecture's newer version refuses this one" \
  grep -q "^NOT QUORVANE_OTHER_ARCHITECTURE_NEWER${tab}A newer version of Quorvane is already installed" <<<"$conditions"
check "a downgrade is refused with a message" grep -q "^NOT WIX_DOWNGRADE_DETECTED${tab}A newer version of Quorvane is already installed" <<<"$conditions"
check "Windows 7 SP1 or later" grep -q "^Installed OR VersionNT > 601 OR (VersionNT = 601 AND ServicePackLevel >= 1)${tab}" <<<"$conditions"
if [[ $arch == x64 ]]; then
  check "refused on 32-bit Windows with a message" grep -q "^VersionNT64${tab}This Quorvane package is for 64-bit Windows" <<<"$conditions"
else
  check "no 64-bit condition in the x86 package" test "$(grep -c '^VersionNT64' <<<"$conditions")" = 0
fi
# ARPINSTALLLOCATION is set once the folders are known and before RegisterProduct writes it.
at() { awk -F'\t' -v action="$1" '$1 == action {print $3}' <<<"$sequence"; }
check "install location set between CostFinalize and RegisterProduct" \
  test "$(at CostFinalize)" -lt "$(at SetInstallLocation)" -a "$(at SetInstallLocation)" -lt "$(at RegisterProduct)"
check "Start-menu shortcut to the program, with its icon" \
  grep -q "^StartMenuShortcut${tab}ProgramMenuFolder${tab}Quorvane${tab}Program${tab}\[#quorvane.exe\]${tab}.*${tab}quorvane.ico${tab}0${tab}" <<<"$(table Shortcut)"

# The files inside are the staged ones, byte for byte.
extracted=$scratch/extracted
mkdir -p "$extracted"
(cd "$extracted" && msiextract "$msi" >/dev/null 2>&1)
for file in quorvane.exe LICENSE.txt THIRD-PARTY-NOTICES.txt; do
  found=$(find "$extracted" -name "$file" -type f | head -n1)
  check "$file in the package, as staged" cmp -s "$found" "$stage/$file"
done
check "the path is Program Files/Quorvane" test -n "$(find "$extracted" -path '*/Quorvane/quorvane.exe')"

finish
