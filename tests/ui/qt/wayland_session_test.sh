#!/usr/bin/env bash
# The panel on the Wayland desktops Linux users run, in real compositors started headless with a
# Wayland session's environment, started as a user starts it. Where XWayland is there, the panel
# is an X11 client that the window manager keeps above (mutter), with Qt's Wayland plugin or
# without it; where the desktop cannot keep it above (a Wayland window; weston's X window manager),
# it runs and says so once; with no plugin that reaches the display it names the real cause; a
# platform the user chose is kept.
#   wayland_session_test.sh QUORVANE
set -uo pipefail
# shellcheck source=../../lib-checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../lib-checks.sh"
quorvane=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../../scripts/lib-virtual-display.sh"   # wait_for_managed_window, wait_for_exit
source "$here/../../../scripts/lib-wayland-session.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-wayland.XXXXXX")
panel_pid='' cover_pid=''
cleanup() {
  for pid in $panel_pid $cover_pid; do kill "$pid" 2>/dev/null; done
  stop_wayland_session
  rm -rf "$work"
}
trap cleanup EXIT

not_kept_above='this desktop does not keep the panel above other windows'
said_count() { grep -c "$not_kept_above" "$1"; }
# poll SECONDS COMMAND...: true once COMMAND is.
poll() {
  local tenths=$(($1 * 10))
  shift
  for _ in $(seq "$tenths"); do "$@" && return 0; sleep 0.1; done
  return 1
}
x_clients() { xprop -root _NET_CLIENT_LIST_STACKING 2>/dev/null | sed -n 's/.*# //p' | tr -d ','; }
top_of_stack() { x_clients | awk '{print $NF}'; }

# The panel stays above a maximised window that is raised and activated after it.
check_kept_above() {  # check_kept_above NAME PANEL_WINDOW
  local name=$1 panel=$2 cover
  check "$name: the panel asks the window manager to keep it above" \
    bash -c "xprop -id $panel _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE"
  xmessage -name cover -geometry 640x480+0+0 "a window raised after the panel" 2>/dev/null &
  cover_pid=$!
  cover=$(wait_for_managed_window cover 30)
  wmctrl -i -r "$cover" -b add,maximized_vert,maximized_horz
  wmctrl -i -a "$cover"
  poll 10 bash -c "xprop -root _NET_ACTIVE_WINDOW | grep -qi '$(printf '0x%x' "$cover")\$' &&
                   xprop -id $cover _NET_WM_STATE | grep -q MAXIMIZED_VERT"
  check "$name: a maximised window raised after it is active" \
    bash -c "xprop -root _NET_ACTIVE_WINDOW | grep -qi '$(printf '0x%x' "$cover")\$'"
  check "$name: the panel stays above it (stacking: $(x_clients))" test "$(($(top_of_stack)))" -eq "$panel"
  kill "$cover_pid" 2>/dev/null
  wait "$cover_pid" 2>/dev/null
  cover_pid=''
}

# run_case COMPOSITOR XWAYLAND PLUGIN PLATFORM EXPECTED
#   XWAYLAND  with | without;  PLUGIN  shown | hidden (Qt's Wayland plugin);  PLATFORM  the user's
#   QT_QPA_PLATFORM, or -;  EXPECTED  kept-above | says-wayland | says-window-manager | no-plugin
run_case() {
  local compositor=$1 xwayland=$2 plugin=$3 platform=$4 expected=$5
  local name="$compositor $xwayland XWayland, plugin $plugin, QT_QPA_PLATFORM ${platform}"
  local dir=$work/$compositor-$xwayland-$plugin-$platform
  mkdir -p "$dir"
  local session_options=()
  [[ $xwayland == without ]] && session_options=(--no-xwayland)
  if ! start_wayland_session "$dir" "$compositor" "${session_options[@]}"; then
    check "$name: $compositor starts" false
    return
  fi
  local run=()
  [[ $plugin == hidden ]] && run=(without_wayland_plugin "$dir")
  local environment=(-u QT_QPA_PLATFORM QUORVANE_LOCK_DIR="$dir/lock" QUORVANE_REGISTRY="$dir/registry.reg")
  [[ $platform == - ]] || environment+=(QT_QPA_PLATFORM="$platform")
  "${run[@]}" env "${environment[@]}" "$quorvane" 2>"$dir/panel.err" &
  panel_pid=$!

  case $expected in
    kept-above)
      local panel
      panel=$(wait_for_managed_window Quorvane 30)
      check "$name: the panel is an X11 client of XWayland" test -n "$panel"
      [[ -n $panel ]] && check_kept_above "$name" "$panel"
      check "$name: it says nothing of not being kept above" test "$(said_count "$dir/panel.err")" = 0
      ;;
    says-wayland | says-window-manager)
      poll 30 grep -q "$not_kept_above" "$dir/panel.err"
      # A moment on, so that a second saying would be there too.
      sleep 1
      check "$name: the panel runs" kill -0 "$panel_pid"
      check "$name: it says once that it is not kept above ($(cat "$dir/panel.err"))" \
        test "$(said_count "$dir/panel.err")" = 1
      if [[ $expected == says-wayland ]]; then
        check "$name: as a Wayland window" grep -q 'it runs as a Wayland window' "$dir/panel.err"
        [[ -n ${DISPLAY:-} ]] && check "$name: with no X11 window" \
          test -z "$(managed_windows Quorvane)"
      else
        check "$name: whose window manager lacks the above state" \
          grep -q 'its window manager does not offer the above state' "$dir/panel.err"
        check "$name: as an X11 client" test -n "$(wait_for_managed_window Quorvane 30)"
      fi
      ;;
    no-plugin)
      wait_for_exit "$panel_pid" 30
      local status=0
      wait "$panel_pid" || status=$?
      panel_pid=''
      check "$name: the panel ends with status 2 (was $status)" test "$status" = 2
      check "$name: it names the missing plugin and XWayland off ($(cat "$dir/panel.err"))" \
        grep -q "Qt's Wayland plugin is not installed (Debian package qt6-wayland), and XWayland is off" "$dir/panel.err"
      check "$name: with Qt's own words about the plugin" \
        grep -q '^Qt: Could not find the Qt platform plugin "wayland"' "$dir/panel.err"
      check "$name: and not that no display server answers" bash -c "! grep -q 'no display server answers' '$dir/panel.err'"
      ;;
  esac
  if [[ -n $panel_pid ]]; then
    kill "$panel_pid" 2>/dev/null
    check "$name: the panel ends on a signal" wait_for_exit "$panel_pid" 10
    panel_pid=''
  fi
  stop_wayland_session
}

#        compositor xwayland plugin  QT_QPA_PLATFORM expected
run_case mutter     with     shown   -               kept-above
run_case mutter     with     hidden  -               kept-above
run_case mutter     with     shown   wayland         says-wayland
run_case weston     with     shown   -               says-window-manager
run_case weston     without  shown   -               says-wayland
run_case weston     without  hidden  -               no-plugin
finish
