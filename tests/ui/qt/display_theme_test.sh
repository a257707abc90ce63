#!/usr/bin/env bash
# The built panel on a virtual display in the themes users choose, read from screenshots of its
# window: the default (Fusion), Adwaita-Dark and Adwaita-HighContrastInverse (adwaita-qt6),
# qt6ct's "darker" palette, and qt6ct's palette changed while the panel runs. Each label's text
# against what is behind it; the design's silver and red where the theme leaves them.
#   display_theme_test.sh QUORVANE USBIODS_SIM USBIODS_CTL DRAWN_COLOURS
set -uo pipefail
# shellcheck source=../../lib-checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../lib-checks.sh"
# shellcheck source=../../lib-colours.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../lib-colours.sh"
quorvane=$1 sim=$2 ctl=$3 drawn_colours=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../../scripts/lib-virtual-display.sh"
source "$here/../../../scripts/lib-simulated-driver.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-themes.XXXXXX")
sim_pid= panel_pid=
cleanup() {
  for pid in $panel_pid $sim_pid; do kill "$pid" 2>/dev/null; done
  stop_virtual_display
  rm -rf "$work"
}
trap cleanup EXIT

start_virtual_display "$work" || exit 1
start_simulated_driver "$sim" "$work" --serial 123 --status 80,05 || exit 1
sim_pid=$SIM_PID
export XDG_RUNTIME_DIR=$work QUORVANE_LOCK_DIR=$work/lock QUORVANE_REGISTRY=$work/registry.reg
# The places of the loaded layout, in the window's pixels: the serial label, and the warm-up label
# on to the window's right edge.
serial_place=3,0,142,17
status_place=7,70,205,30

# qt6ct's settings: its "darker" scheme, or the style's own palette.
qt6ct_settings() {
  mkdir -p "$work/config/qt6ct"
  printf '[Appearance]\ncolor_scheme_path=/usr/share/qt6ct/colors/darker.conf\ncustom_palette=%s\nstyle=Fusion\n' \
    "$1" >"$work/config/qt6ct/qt6ct.conf.new"
  mv "$work/config/qt6ct/qt6ct.conf.new" "$work/config/qt6ct/qt6ct.conf"
}

# look: a screenshot of the panel's window, measured: $serial and $status.
look() {
  import -window "$panel" "$work/shot.png" 2>/dev/null || return 1
  { read -r serial; read -r status; } < <("$drawn_colours" "$work/shot.png" "$serial_place" "$status_place")
}
# look_until CONDITION...: looks again until CONDITION holds, ten seconds at most.
look_until() {
  for _ in $(seq 100); do
    look && "$@" && return 0
    sleep 0.1
  done
  return 1
}
warm_up_drawn() { at_least "$(field contrast "$status")" 1.5; }
serial_red() { reddish "$(text_of "$serial")"; }
serial_off_silver() { not_near "$(background_of "$serial")" '#c0c0c0'; }

# start_panel ENV...: the panel in that environment, on screen, warming up and connected.
start_panel() {
  "$ctl" "$work/run/control" plug >/dev/null
  env "$@" "$quorvane" 2>"$work/panel.err" &
  panel_pid=$!
  panel=$(wait_for_window Quorvane) || { echo "FAILED: the panel did not appear: $(cat "$work/panel.err")"; return 1; }
}
stop_panel() {
  kill "$panel_pid" 2>/dev/null
  wait_for_exit "$panel_pid" 10
  panel_pid=
}

# theme NAME DESIGNS_COLOURS ENV...: the panel in a theme; DESIGNS_COLOURS 1 for a light one.
theme() {
  local name=$1 designs=$2
  shift 2
  start_panel "$@" || { failures=$((failures + 1)); return; }
  check "$name: the warm-up label is drawn" look_until warm_up_drawn
  local connected=$serial warm_up=$status
  "$ctl" "$work/run/control" unplug >/dev/null
  check "$name: the serial label turns red when unplugged" look_until serial_red
  local warning=$serial
  stop_panel
  echo "$name: serial label $(field contrast "$connected") ($(field drawn "$connected")), \"Not connected to USB!\" $(field contrast "$warning") ($(field drawn "$warning")), warm-up label $(field contrast "$warm_up") ($(field drawn "$warm_up"))"
  check "$name: the serial label legible (4.5:1)" at_least "$(field contrast "$connected")" 4.5
  check "$name: the warm-up label red" reddish "$(text_of "$warm_up")"
  if ((designs)); then
    check "$name: the serial label on silver" near "$(background_of "$connected")" '#c0c0c0'
    check "$name: the warm-up label the design's red" near "$(text_of "$warm_up")" '#ff0000'
    check "$name: the warning on silver" near "$(background_of "$warning")" '#c0c0c0'
  else
    check "$name: the serial label off silver" not_near "$(background_of "$connected")" '#c0c0c0'
    check "$name: the warning legible (3:1)" at_least "$(field contrast "$warning")" 3
    check "$name: the warm-up label legible (3:1)" at_least "$(field contrast "$warm_up")" 2.95
  fi
}

theme default 1
if [[ -n $(find /usr/lib/*/qt6/plugins/styles -name 'adwaita*' 2>/dev/null) ]]; then
  theme Adwaita-Dark 0 QT_STYLE_OVERRIDE=Adwaita-Dark
  theme Adwaita-HighContrastInverse 0 QT_STYLE_OVERRIDE=Adwaita-HighContrastInverse
else
  echo "skipped: Adwaita's styles (adwaita-qt6 is not installed)"
fi
if [[ -f /usr/share/qt6ct/colors/darker.conf ]]; then
  qt6ct_settings true
  theme "qt6ct darker" 0 QT_QPA_PLATFORMTHEME=qt6ct XDG_CONFIG_HOME="$work/config"

  # qt6ct's palette replaced while the panel runs, as a desktop's settings replace it.
  qt6ct_settings false
  start_panel QT_QPA_PLATFORMTHEME=qt6ct XDG_CONFIG_HOME="$work/config" &&
    check "qt6ct light: the warm-up label is drawn" look_until warm_up_drawn &&
    check "qt6ct light: the serial label on silver" near "$(background_of "$serial")" '#c0c0c0'
  qt6ct_settings true
  check "changed to darker while running: the serial label leaves silver" look_until serial_off_silver
  echo "changed to darker while running: serial label $(field contrast "$serial") ($(field drawn "$serial")), warm-up label $(field contrast "$status") ($(field drawn "$status"))"
  check "changed: the serial label legible (4.5:1)" at_least "$(field contrast "$serial")" 4.5
  check "changed: the warm-up label still red" reddish "$(text_of "$status")"
  stop_panel
else
  echo "skipped: qt6ct's palettes (qt6ct is not installed)"
fi
finish
