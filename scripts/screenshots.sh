#!/usr/bin/env bash
# Makes the README's pictures of the panel in each state, against the simulated instrument, with
# scripts/screenshot.sh (a private virtual display; QUORVANE_BUILD_DIR picks the build).
#   scripts/screenshots.sh [STATE...]    states: no-device power-off warming-up ready, and in a dark
#                                        theme (Adwaita-Dark, adwaita-qt6) dark dark-no-device
#                                        (default: all)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
images=$root/docs/images

declare -A picture=(
  [no-device]=panel-no-device.png
  [power-off]=panel-power-off.png
  [warming-up]=panel-warming-up.png
  [ready]=panel.png
  [dark]=panel-dark.png
  [dark-no-device]=panel-dark-no-device.png
)
declare -A simulator=(
  [no-device]="--no-device"
  [power-off]="--status 10,00 --serial 48879"
  [warming-up]="--status 80,05 --serial 48879"
  [ready]="--status 68,7B --serial 48879"
  [dark]="--status 68,7B --serial 48879"
  [dark-no-device]="--no-device"
)
# The theme a state is drawn in, where it is not the default.
declare -A theme=(
  [dark]=Adwaita-Dark
  [dark-no-device]=Adwaita-Dark
)

states=("$@")
((${#states[@]})) || states=(no-device power-off warming-up ready dark dark-no-device)
for state in "${states[@]}"; do
  if [[ -z "${picture[$state]:-}" ]]; then
    echo "screenshots: unknown state $state (no-device, power-off, warming-up, ready, dark, dark-no-device)" >&2
    exit 2
  fi
  # shellcheck disable=SC2086  # the simulator's options are words on purpose
  env ${theme[$state]:+QT_STYLE_OVERRIDE=${theme[$state]}} \
    "$root/scripts/screenshot.sh" "$images/${picture[$state]}" ${simulator[$state]}
done
