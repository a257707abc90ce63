# Starts and stops a private Wayland session in a real compositor, headless: mutter (GNOME's) or
# weston (the reference one), with or without XWayland. Sourced (bash) by the tests that show the
# panel on a Wayland desktop.

# start_wayland_session DIR mutter|weston [--no-xwayland]: starts the compositor with its own
# runtime directory, sockets and settings under DIR, and sets the environment a Wayland session's
# programs see: XDG_RUNTIME_DIR, XDG_SESSION_TYPE, XDG_CURRENT_DESKTOP, WAYLAND_DISPLAY, and with
# XWayland DISPLAY and XAUTHORITY (otherwise both are unset). False, with what the compositor
# printed, when it does not come up within a minute (a bound for a machine busy with builds).
start_wayland_session() {
  local dir=$1 compositor=$2 xwayland=1
  [[ ${3:-} == --no-xwayland ]] && xwayland=0
  mkdir -p "$dir/runtime" "$dir/config"
  chmod 700 "$dir/runtime"
  export XDG_RUNTIME_DIR=$dir/runtime XDG_CONFIG_HOME=$dir/config XDG_SESSION_TYPE=wayland
  export WAYLAND_DISPLAY=wayland-quorvane
  unset DISPLAY XAUTHORITY
  WAYLAND_SESSION_LOG=$dir/$compositor.log
  local session_env=$dir/session.env
  rm -f "$session_env"
  case $compositor in
    mutter)
      export XDG_CURRENT_DESKTOP=GNOME
      local x11=()
      ((xwayland)) || x11=(--no-x11)
      # mutter hands its own child the session's environment, XWayland's display and authority
      # file included; the child writes it down and holds the session open until it is stopped.
      GSETTINGS_BACKEND=memory setsid dbus-run-session -- \
        mutter --wayland --headless --virtual-monitor 1024x768 --wayland-display="$WAYLAND_DISPLAY" "${x11[@]}" \
        -- sh -c 'env >"$0.partial" && mv "$0.partial" "$0" && exec sleep 3600' "$session_env" \
        >"$WAYLAND_SESSION_LOG" 2>&1 &
      ;;
    weston)
      export XDG_CURRENT_DESKTOP=weston
      local x11=()
      ((xwayland)) && x11=(--xwayland)
      setsid weston --backend=headless-backend.so --width=1024 --height=768 --idle-time=0 \
        --socket="$WAYLAND_DISPLAY" "${x11[@]}" >"$WAYLAND_SESSION_LOG" 2>&1 &
      ;;
    *) echo "start_wayland_session: no compositor '$compositor'" >&2; return 2 ;;
  esac
  WAYLAND_SESSION_PID=$!
  local display=''
  for _ in $(seq 600); do
    if [[ $compositor == mutter && -s $session_env ]]; then
      display=$(sed -n 's/^DISPLAY=//p' "$session_env")
      local authority
      authority=$(sed -n 's/^XAUTHORITY=//p' "$session_env")
      [[ -n $authority ]] && export XAUTHORITY=$authority
      break
    fi
    if [[ $compositor == weston && -S $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY ]]; then
      ((xwayland)) || break
      display=$(grep -ao 'xserver listening on display :[0-9]*' "$WAYLAND_SESSION_LOG" | grep -o ':[0-9]*$')
      [[ -n $display ]] && break
    fi
    kill -0 "$WAYLAND_SESSION_PID" 2>/dev/null || break
    sleep 0.1
  done
  if [[ ! -S $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY ]] || { ((xwayland)) && [[ -z $display ]]; }; then
    echo "$compositor did not start: $(cat "$WAYLAND_SESSION_LOG")" >&2
    stop_wayland_session
    return 1
  fi
  [[ -n $display ]] && export DISPLAY=$display
  return 0
}

stop_wayland_session() {
  if [[ -n ${WAYLAND_SESSION_PID:-} ]]; then
    # The compositor, its XWayland, its session bus and its helpers: one process group.
    kill -- -"$WAYLAND_SESSION_PID" 2>/dev/null
    wait "$WAYLAND_SESSION_PID" 2>/dev/null
  fi
  WAYLAND_SESSION_PID=''
  return 0
}

# without_wayland_plugin DIR COMMAND...: runs COMMAND where Qt finds no Wayland platform plugin,
# as on a machine without qt6-wayland: in a private mount namespace whose Qt platform plugin
# directory holds all the others. Nothing outside the command sees a change.
without_wayland_plugin() {
  local dir=$1
  shift
  local plugins
  plugins=$(dpkg -L qt6-wayland 2>/dev/null | grep '/platforms/libqwayland[^/]*\.so$')
  if [[ -z $plugins ]]; then
    echo "without_wayland_plugin: qt6-wayland is not installed (scripts/bootstrap.sh installs it)" >&2
    return 2
  fi
  local platforms
  platforms=$(dirname "$(head -n1 <<<"$plugins")")
  rm -rf "$dir/platforms"
  cp -a "$platforms" "$dir/platforms"
  local plugin
  while read -r plugin; do rm -f "$dir/platforms/$(basename "$plugin")"; done <<<"$plugins"
  # As root a mount namespace of its own; otherwise in a user namespace, as the same user.
  local as_root=()
  (($(id -u) == 0)) || as_root=(--map-root-user)
  unshare --mount --propagation private "${as_root[@]}" \
    sh -c 'mount --bind "$0" "$1" && shift && exec "$@"' "$dir/platforms" "$platforms" "$@"
}
