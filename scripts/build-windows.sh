#!/usr/bin/env bash
# Builds the native Windows program with mingw-w64, 64-bit (preset `windows`) and 32-bit
# (preset `windows-x86`), each with its MSI installer; with --test, also runs the checks of both
# builds' programs and installers, and both programs' tests under Wine: the x64 program on 64-bit
# Windows, the x86 program on 64-bit Windows (WoW64) and on 32-bit Windows
# (tests/windows/run-wine-tests.sh). The x64 suites start while the x86 program builds.
# Installs the Debian packages it needs when they are missing, with scripts/bootstrap.sh.
#   scripts/build-windows.sh [--test]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

if [[ "${1:-}" != "--test" ]]; then
  scripts/bootstrap.sh --windows
  cmake --preset windows >/dev/null && cmake --build --preset windows -j2
  cmake --preset windows-x86 >/dev/null && cmake --build --preset windows-x86 -j2
  exit 0
fi

scripts/bootstrap.sh --windows-tests
# shellcheck source=lib-windows-tests.sh
source scripts/lib-windows-tests.sh
trap windows_tests_cleanup EXIT
started=$SECONDS
windows_build windows
windows_tests_start windows
windows_build windows-x86
windows_tests_start windows-x86
status=0
windows_tests_wait || status=1
echo "Windows builds and tests: $((SECONDS - started)) s"
exit "$status"
