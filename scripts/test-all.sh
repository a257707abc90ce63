#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Quorvane and runs every test.
#   scripts/test-all.sh                 release build, warnings as errors; then the Windows
#                                       program, built with mingw-w64 and tested under Wine;
#                                       then what a release ships, built twice and compared
#   scripts/test-all.sh --preset asan   the Linux build and tests under AddressSanitizer +
#                                       UndefinedBehaviorSanitizer
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

preset=ci
while (($#)); do
  case "$1" in
    --preset) preset=$2; shift 2 ;;
    *) echo "usage: $0 [--preset ci|asan|dev|release]" >&2; exit 2 ;;
  esac
done

"$root/scripts/bootstrap.sh"
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"
if [[ $preset == ci ]]; then
  "$root/scripts/build-windows.sh" --test
  # Two builds of what a release ships, in two places: the same bytes, or this fails.
  "$root/scripts/check-reproducible.sh"
fi
