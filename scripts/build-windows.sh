#!/usr/bin/env bash
# Builds the native Windows program (quorvane.exe) with mingw-w64 from the `windows` preset;
# with --test, also runs its tests under Wine (tests/windows/run-wine-tests.sh).
# Installs the Debian packages it needs when they are missing (through sudo when not root).
#   scripts/build-windows.sh [--test]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

run_tests=0
[[ "${1:-}" == "--test" ]] && run_tests=1

packages=(cmake ninja-build g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools googletest)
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

cmake --preset windows
cmake --build --preset windows -j2
if [[ $run_tests == 1 ]]; then
  ctest --preset windows -L wine
fi
