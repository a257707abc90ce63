#!/usr/bin/env bash
# The Windows panel's colours under Wine, read from the screen: the design's in the default
# colours; the system's where its button text would be lost on silver, with high contrast black's
# colours set in the prefix's HKCU\Control Panel\Colors before the start, and changed under the
# running window; the high-contrast flag as far as Wine keeps one. Each label's text against what
# is behind it, and the warm-up caption drawn to its end. Called by run-wine-tests.sh inside its
# Wine session.
#   theme_test.sh BUILD_DIR WORK_DIR
set -uo pipefail
# shellcheck source=../lib-checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib-checks.sh"
# shellcheck source=../lib-colours.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib-colours.sh"
# shellcheck source=../../scripts/lib-wine-session.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib-wine-session.sh"

build=$1
work=$2
[[ -n "${DISPLAY:-}" ]] || { echo "theme_test: no DISPLAY: run it through run-wine-tests.sh" >&2; exit 1; }

tools=$QUORVANE_WINE_TOOLS
# High contrast black's colours, as Windows gives them.
black=(ButtonFace=0,0,0 ButtonText=255,255,255 Highlight=26,235,255 HighlightText=0,0,0
       Window=0,0,0 WindowText=255,255,255 GrayText=63,242,63)
echo "the session's colours: $(wine_run "$tools/system_colors.exe" | tr '\n' ' ')"
colours_key='HKCU\Control Panel\Colors'
# The prefix's own values, put back afterwards: without them Wine falls back to other defaults.
declare -A saved
for colour in "${black[@]}"; do
  name=${colour%%=*}
  saved[$name]=$(wine_run reg query "$colours_key" /v "$name" | sed -n "s/^ *$name *REG_SZ *//p")
done
restore_colours() {
  local name
  for name in "${!saved[@]}"; do
    if [[ -n ${saved[$name]} ]]; then
      wine_run reg add "$colours_key" /v "$name" /t REG_SZ /d "${saved[$name]}" /f >/dev/null
    else
      wine_run reg delete "$colours_key" /v "$name" /f >/dev/null 2>&1
    fi
  done
}

panel_pid=
cleanup() {
  [[ -n "$panel_pid" ]] && kill "$panel_pid" 2>/dev/null
  restore_colours
  ctl mode steady plug
}
trap cleanup EXIT

# label TEXT_PATTERN: the probe's line of the visible control whose text matches, from $state.
label() { grep -E "^control class=Static visible=1 .* text=$1\$" <<<"$state" | head -n1; }
# The caption is drawn to its end: its pixels reach at least 9/10 of its width in its font.
drawn_whole() { (($(field ink "$1") * 10 >= $(field statuswidth "$1") * 9)); }
# wait_for TEXT SECONDS: until a control shows exactly TEXT; what the probe saw in $state.
wait_for() { state=$(probe --wait "$2" --until "$1"); }
figures() {
  echo "$1: serial label $(field contrast "$serial") ($(field drawn "$serial")), warm-up label $(field contrast "$status") ($(field drawn "$status"))"
}

ctl mode steady plug status 80 7B serial 48879

# The default colours: silver, button text, red, as designed.
start_panel "$build/quorvane.exe" "$work/theme-panel.log" || { echo "FAILED: no window titled Quorvane"; exit 1; }
check "default: the serial number is shown" wait_for 'USB s/n: 48879' 30
serial=$(label 'USB s/n: 48879') status=$(label 'Warming up\.\.\. [0-9]+')
figures default
check "default: the serial label on silver" near "$(background_of "$serial")" '#c0c0c0'
check "default: the serial label legible (4.5:1)" at_least "$(field contrast "$serial")" 4.5
check "default: the warm-up label in red" near "$(text_of "$status")" '#ff0000'
check "default: the warm-up caption drawn whole" drawn_whole "$status"
ctl unplug
check "default, unplugged: Not connected to USB!" wait_for 'Not connected to USB!' 15
warning=$(label 'Not connected to USB!')
echo "default: \"Not connected to USB!\" $(field contrast "$warning") ($(field drawn "$warning"))"
check "default: the warning in red" near "$(text_of "$warning")" '#ff0000'
check "default: the warning on silver" near "$(background_of "$warning")" '#c0c0c0'
ctl plug
kill "$panel_pid" 2>/dev/null
wait_for_exit "$panel_pid" 15
panel_pid=

# High contrast black's colours in the prefix's registry before the start, as a user's theme is.
for colour in "${black[@]}"; do
  wine_run reg add "$colours_key" /v "${colour%%=*}" /t REG_SZ /d "$(tr , ' ' <<<"${colour#*=}")" /f >/dev/null
done
start_panel "$build/quorvane.exe" "$work/theme-panel-black.log" || { echo "FAILED: no window titled Quorvane"; exit 1; }
check "black: the serial number is shown" wait_for 'USB s/n: 48879' 30
serial=$(label 'USB s/n: 48879') status=$(label 'Warming up\.\.\. [0-9]+')
figures "high contrast black's colours, set in the registry"
check "black: the serial label off silver" not_near "$(background_of "$serial")" '#c0c0c0'
check "black: the serial label legible (4.5:1)" at_least "$(field contrast "$serial")" 4.5
check "black: the warm-up label red" reddish "$(text_of "$status")"
check "black: the warm-up label legible (3:1)" at_least "$(field contrast "$status")" 3
check "black: the warm-up caption drawn whole" drawn_whole "$status"
ctl unplug
check "black, unplugged: Not connected to USB!" wait_for 'Not connected to USB!' 15
warning=$(label 'Not connected to USB!')
echo "high contrast black's colours: \"Not connected to USB!\" $(field contrast "$warning") ($(field drawn "$warning"))"
check "black: the warning red" reddish "$(text_of "$warning")"
check "black: the warning legible (3:1)" at_least "$(field contrast "$warning")" 3
ctl plug
kill "$panel_pid" 2>/dev/null
wait_for_exit "$panel_pid" 15
panel_pid=
restore_colours

# The same colours changed under the running window: followed at once, no text changed.
changed=$(wine_run "$tools/colour_change_test.exe" "${black[@]}")
echo "$changed"
line() { grep "^$1 $2 " <<<"$changed"; }
check "changed: the window showed the serial number" grep -q '^after serial ' <<<"$changed"
check "changed: the serial label leaves silver" not_near "$(background_of "$(line after serial)")" '#c0c0c0'
check "changed: the serial label legible (4.5:1)" at_least "$(field contrast "$(line after serial)")" 4.5
check "changed: the window's background follows" near "$(background_of "$(line after width)")" '#000000'
check "changed: the warm-up label still red" reddish "$(text_of "$(line after status)")"
check "changed: the warm-up label legible (3:1)" at_least "$(field contrast "$(line after status)")" 3

# Windows' high-contrast flag, where Wine keeps one; else the rule's unit test holds it
# (panel_colors_win32_test).
if wine_run "$tools/system_colors.exe" --high-contrast on | grep -q '^high-contrast=1'; then
  echo "this Wine keeps the high-contrast flag"
  wine_run "$tools/system_colors.exe" --high-contrast off >/dev/null
else
  echo "this Wine keeps no high-contrast flag (SPI_SETHIGHCONTRAST refused)"
fi
finish
