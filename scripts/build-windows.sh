#!/usr/bin/env bash
# Builds the native Windows program with mingw-w64, 64-bit (preset `windows`) and 32-bit
# (preset `windows-x86`), each with its MSI installer; with --test, also runs the checks of both
# builds' programs and installers and the 64-bit program's tests under Wine
# (tests/windows/run-wine-tests.sh; there is no 32-bit Wine here).
# Installs the Debian packages it needs when they are missing, with scripts/bootstrap.sh.
#   scripts/build-windows.sh [--test]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

run_tests=0
[[ "${1:-}" == "--test" ]] && run_tests=1

packages=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 g++-mingw-w64-i686-posix
  binutils-mingw-w64-i686 mingw-w64-tools wixl msitools python3 python3-olefile)
if [[ $run_tests == 1 ]]; then
  packages+=(wine64)
fi
# Through the one installer of packages the project has (it skips what is there already).
scripts/bootstrap.sh "${packages[@]}"

for preset in windows windows-x86; do
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j2
done
if [[ $run_tests == 1 ]]; then
  ctest --preset windows -L '^(wine|windows-binary)$'
  ctest --preset windows-x86 -L '^windows-binary$'
fi
