#!/usr/bin/env bash
# The Windows panel end to end under Wine on a private virtual display: title, topmost, the
# controls' texts from the test driver's instrument, a second start that ends without a window,
# other keys ignored, Escape ends it; and --check's message box when there is no console. The
# panel registers with Windows for a restart and --check does not (as Wine's trace of the call
# shows: Wine keeps no registration to ask for); Restart Manager's close request ends the panel and
# frees its lock for the next. Called
# by run-wine-tests.sh inside its Wine session (WINE, WINEPREFIX and DISPLAY exported; the
# usbiods-wdm driver started).
#   panel_test.sh BUILD_DIR WORK_DIR       QUORVANE_SCREENSHOT=FILE also saves a screenshot
set -uo pipefail
# shellcheck source=../lib-checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib-checks.sh"
# shellcheck source=../../scripts/lib-wine-session.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib-wine-session.sh"

build=$1
work=$2

for tool in Xvfb openbox xdotool xprop xwininfo; do
  command -v "$tool" >/dev/null || { echo "panel_test: $tool is missing" >&2; exit 1; }
done

[[ -n "${DISPLAY:-}" ]] || { echo "panel_test: no DISPLAY: run it through run-wine-tests.sh" >&2; exit 1; }


panel_pid=
cleanup() {
  [[ -n "$panel_pid" ]] && kill "$panel_pid" 2>/dev/null
}
trap cleanup EXIT

# Warming up, width 1.230 us, code 0; serial 48879.
ctl status 80 7B serial 48879

start_panel "$build/quorvane.exe" "$work/panel.log" || {
  echo "FAILED: no window titled Quorvane"
  cat "$work/panel.log"
  exit 1
}
echo "ok: a window titled Quorvane (X id $window)"

# Until (bounded) the first serial refresh has been shown.
state=$(probe --wait 30 --until 'USB s/n: 48879')
echo "$state"
check "class formMain found by caption" grep -q '^window found' <<<"$state"
check "WS_EX_TOPMOST set" grep -q 'topmost=1' <<<"$state"
check "fixed border without maximise box" grep -q 'maximizebox=0 minimizebox=1 thickframe=0' <<<"$state"
check "group frame" grep -q 'class=Button visible=1 .* text=Width Setting$' <<<"$state"
check "width code in the disabled edit" grep -q 'class=Edit visible=1 enabled=0 .* text=0x0$' <<<"$state"
check "width label" grep -q 'class=Static visible=1 .* text=1.230uS$' <<<"$state"
check "warm-up countdown visible" grep -Eq 'class=Static visible=1 .* text=Warming up\.\.\. [0-9]+$' <<<"$state"
check "power label hidden" grep -q 'class=Static visible=0 .* text=Power is off\.\.\.$' <<<"$state"
check "serial number shown" grep -q 'text=USB s/n: 48879$' <<<"$state"
check "the window manager keeps it above" grep -q '_NET_WM_STATE_ABOVE' <<<"$(xprop -id "$window" _NET_WM_STATE)"

if [[ -n "${QUORVANE_SCREENSHOT:-}" ]] && command -v import >/dev/null; then
  # The window with the frame the window manager draws around it.
  read -r x y < <(xwininfo -id "$window" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}')
  read -r w h < <(xwininfo -id "$window" | awk '/^ +Width:/{w=$2} /^ +Height:/{h=$2} END{print w, h}')
  read -r left right top bottom < <(xprop -id "$window" _NET_FRAME_EXTENTS | tr -d ',' | awk '{print $3, $4, $5, $6}')
  left=${left:-0} right=${right:-0} top=${top:-0} bottom=${bottom:-0}
  import -window root -crop "$((w + left + right))x$((h + top + bottom))+$((x - left))+$((y - top))" \
    +repage "$QUORVANE_SCREENSHOT" && echo "screenshot: $QUORVANE_SCREENSHOT"
  [[ -n "${QUORVANE_ROOT_SCREENSHOT:-}" ]] && import -window root "$QUORVANE_ROOT_SCREENSHOT"
fi

# Power off: the power label shows and the warm-up label goes.
ctl status 10 00
state=$(probe --wait 15 --until 'Power is off...')
check "power label shown when the power is off" grep -q 'class=Static visible=1 .* text=Power is off\.\.\.$' <<<"$state"
check "warm-up label hidden when the power is off" grep -Eq 'class=Static visible=0 .* text=Warming up' <<<"$state"

# A second start ends by itself without making a window.
second_start=$SECONDS
timeout 60 "$WINE" "$build/quorvane.exe" >/dev/null 2>&1 </dev/null
check "a second instance ends with code 0" test $? = 0
echo "second instance ended after $((SECONDS - second_start)) s"
check "still exactly one panel window" test "$(xdotool search --name '^Quorvane$' | wc -l)" = 1

# Other keys are ignored; Escape ends it.
check "other keys are typed into the panel" press_keys "$window" a Return space F1
check "other keys leave the panel running" probe >/dev/null
check "Escape is typed into the panel" press_keys "$window" Escape
if wait_for_exit "$panel_pid" 15; then
  echo "ok: Escape ends the panel"
  panel_pid=
else
  echo "FAILED: the panel still runs after Escape"
  failures=$((failures + 1))
fi

# --check started with no console (from Explorer or a shortcut; here through start, which passes
# no standard handles): the report comes in a message box, and OK ends it with the check's status.
"$WINE" start /wait /unix "$build/quorvane.exe" --check >"$work/start.log" 2>&1 </dev/null &
check_pid=$!
box=$(probe --wait 60 --window '#32770' 'Quorvane check')
echo "$box"
check "--check without a console shows its report in a message box" \
  grep -q 'ok         the instrument answers (2 commands' <<<"$box"
box_window=$(wait_for_window 'Quorvane check' 30) &&
  check "Return is typed into the message box" press_keys "$box_window" Return
if wait_for_exit "$check_pid" 30; then
  wait "$check_pid"
  check "--check ends with status 0 once the message box is closed" test $? = 0
else
  echo "FAILED: --check still runs after its message box was closed"
  kill "$check_pid" 2>/dev/null
  failures=$((failures + 1))
fi
# The process that owns an X window, as Wine gives it.
window_process() { xprop -id "$1" _NET_WM_PID | awk '{print $3}'; }

# Restart Manager's way: the panel registered for a restart at its start, agrees to the close
# request and ends on it, and the panel started after it runs. Wine only traces the registration.
WINEDEBUG=fixme+process start_panel "$build/quorvane.exe" "$work/restart-panel.log"
registered() { grep -q 'RegisterApplicationRestart (L"",0)' "$work/restart-panel.log"; }
check "the panel registers for a restart, with no arguments and no flags" registered
closed_process=$(window_process "$window")
answer=$(probe --end-session)
echo "$answer"
check "the panel agrees to Restart Manager's close request" grep -qx 'query-end-session=1' <<<"$answer"
if wait_for_exit "$panel_pid" 15; then
  echo "ok: WM_ENDSESSION ends the panel"
  panel_pid=
else
  echo "FAILED: the panel still runs after WM_ENDSESSION"
  failures=$((failures + 1))
fi
start_panel "$build/quorvane.exe" "$work/after-close.log" 60
# The X server may give the new window the old one's id: the process that owns it tells them apart.
check "a new panel starts after it: the lock went with it" \
  test -n "$window" -a "$(window_process "$window")" != "$closed_process"
[[ -n "$window" ]] && press_keys "$window" Escape && wait_for_exit "$panel_pid" 15 && panel_pid=
check_trace=$(WINEDEBUG=fixme+process wine_run "$build/quorvane.exe" --check)
check "--check does not register for a restart" test "$(grep -c RegisterApplicationRestart <<<"$check_trace")" = 0
finish
