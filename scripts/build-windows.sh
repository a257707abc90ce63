#!/usr/bin/env bash
# Builds the native Windows program with mingw-w64, 64-bit (preset `windows`) and 32-bit
# (preset `windows-x86`), each with its MSI installer; with --test, also runs the checks of both
# builds' programs and installers and the 64-bit program's tests under Wine
# (tests/windows/run-wine-tests.sh; there is no 32-bit Wine here).
# Installs the Debian packages it needs when they are missing (through sudo when not root).
#   scripts/build-windows.sh [--test]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

run_tests=0
[[ "${1:-}" == "--test" ]] && run_tests=1

packages=(cmake ninja-build g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-tools googletest wixl msitools)
if [[ $run_tests == 1 ]]; then
  packages+=(wine64 xvfb openbox x11-utils xdotool imagemagick)
fi
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  sudo=()
  [[ $(id -u) == 0 ]] || sudo=(sudo)
  echo "installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  # wine64 without its recommends: no 32-bit Wine, fonts or desktop integration are needed.
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

for preset in windows windows-x86; do
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j2
done
if [[ $run_tests == 1 ]]; then
  ctest --preset windows -L '^(wine|windows-binary)$'
  ctest --preset windows-x86 -L '^windows-binary$'
fi
