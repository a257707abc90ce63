# start_virtual_display DIR: starts Xvfb and openbox; sets DISPLAY, XVFB_PID, WM_PID.
# Xvfb servers started at once can pick the same display number, and one of them is then left
# with no display its clients can reach (about one start in a few hundred, six at a time). A
# display number can also be taken in a way Xvfb's own choice does not see (on a loaded machine
# running these tests side by side, the window manager was refused by the same number three times
# in a row). So a display whose window manager cannot open it is stopped and another one started,
# three times at most, the later ones on a number drawn at random from 100 to 899.
start_virtual_display() {
  local attempt
  for attempt in 1 2 3; do
    if ((attempt == 1)); then
      start_virtual_display_once "$1" && return 0
    else
      start_virtual_display_once "$1" $((100 + RANDOM % 800)) && return 0
    fi
    stop_virtual_display
    ((attempt < 3)) && echo "starting another virtual display" >&2
  done
  return 1
}

# start_virtual_display_once DIR [NUMBER]: one try, on the first free display or on NUMBER.
start_virtual_display_once() {
  local dir=$1 fifo="$1/displayfd" display=()
  [[ -n ${2:-} ]] && display=(":$2")
  rm -f "$fifo"
  mkfifo "$fifo"
  Xvfb "${display[@]}" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >"$dir/xvfb.log" 2>&1 &
  XVFB_PID=$!
  local number
  # Bounds for a machine busy with other builds and tests.
  if ! read -r -t 60 number <"$fifo"; then
    echo "Xvfb did not start: $(cat "$dir/xvfb.log")" >&2
    return 1
  fi
  export DISPLAY=":$number"
  # The server answers before its window manager starts, so that a window manager that cannot
  # open the display tells of the window manager, not of a server still coming up.
  local answered=0
  for _ in $(seq 100); do
    xprop -root >/dev/null 2>&1 && { answered=1; break; }
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  if ((!answered)); then
    echo "Xvfb on $DISPLAY does not answer: $(tail -n 3 "$dir/xvfb.log" | tr '\n' ' ')" >&2
    return 1
  fi
  # Its own settings and cache, so window managers started at once for other displays cannot
  # trip over each other's files.
  XDG_CONFIG_HOME="$dir/openbox-config" XDG_CACHE_HOME="$dir/openbox-cache" \
    openbox --sm-disable >"$dir/openbox.log" 2>&1 &
  WM_PID=$!
  # The window manager is up once it has claimed the root window.
  for _ in $(seq 600); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    kill -0 "$WM_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "openbox did not start on $DISPLAY, which answers: $(cat "$dir/openbox.log")" >&2
  return 1
}

stop_virtual_display() {
  # Only these two are waited for: the caller may have other children that outlive this.
  local pid
  for pid in "${WM_PID:-}" "${XVFB_PID:-}"; do
    [[ -n $pid ]] || continue
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  WM_PID='' XVFB_PID=''
  return 0
}

# wait_for_window NAME [SECONDS]: prints the id of the first window with exactly that title,
# waiting at most SECONDS (default 30).
wait_for_window() {
  local id
  for _ in $(seq $((${2:-30} * 10))); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1)
    [[ -n "$id" ]] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# wait_for_managed_window NAME [SECONDS]: like wait_for_window, among the windows the window
# manager manages (its _NET_CLIENT_LIST) alone. A window manager may draw frames in windows of a
# client of its own that carry their clients' titles (mutter 48 does); those are not in its list.
wait_for_managed_window() {
  local id
  for _ in $(seq $((${2:-30} * 10))); do
    id=$(managed_windows "$1" | head -n1)
    [[ -n "$id" ]] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# managed_windows NAME: the ids, in decimal as xdotool gives them, of the windows with exactly that
# title in the window manager's client list; where it keeps none (weston's), those shown.
managed_windows() {
  local clients id
  clients=$(xprop -root _NET_CLIENT_LIST 2>/dev/null | sed -n 's/.*# //p' | tr -d ',')
  if [[ -z $clients ]]; then
    xdotool search --onlyvisible --name "^$1\$" 2>/dev/null
    return 0
  fi
  for id in $clients; do
    [[ $(xdotool getwindowname "$id" 2>/dev/null) == "$1" ]] && echo $((id))
  done
  return 0
}

# press_keys WINDOW KEY...: brings WINDOW to the front, then types the keys into what has the
# focus. The keys are not aimed at the window itself: a window that goes away on the press would
# never get the release, and the display would keep the key held down and repeating into whatever
# maps next. False when xdotool fails.
press_keys() {
  local window=$1
  shift
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || xdotool windowfocus --sync "$window" || return 1
  xdotool key "$@"
}

# wait_for_exit PID SECONDS: true when the process ended within the time.
wait_for_exit() {
  local pid=$1 tenths=$(($2 * 10))
  for _ in $(seq "$tenths"); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}
