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
QT_QPA_PLATFORM=offscreen "build/$preset/bench/panel_soak" "$seconds" "$unplug_every"
