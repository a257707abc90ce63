#!/usr/bin/env bash
# Soak: runs the panel (offscreen) against the simulated driver's demo scenario, unplugging and
# plugging the device every few seconds, and prints ticks, commands, failures, RSS and descriptors.
#   scripts/soak.sh SECONDS [release|asan] [UNPLUG_EVERY_SECONDS]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
seconds=${1:?usage: $0 SECONDS [release|asan] [UNPLUG_EVERY_SECONDS]}
preset=${2:-release}
unplug_every=${3:-7}

"$root/scripts/bootstrap.sh"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target panel_soak >/dev/null
if [[ $preset == asan ]]; then
  # AddressSanitizer keeps freed memory in a quarantine (256 MB by default), which would climb for
  # minutes and hide a real leak's slope; a small one lets RSS settle. LeakSanitizer runs at exit.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:quarantine_size_mb=16}
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan-suppressions.txt}
fi
QT_QPA_PLATFORM=offscreen "build/$preset/bench/panel_soak" "$seconds" "$unplug_every"
