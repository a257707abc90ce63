# Starts and ends a private Wine session with the usbiods-wdm test driver loaded, and runs Windows
# programs in it: a prefix in a directory of the caller's, one persistent session on a private
# virtual display, the driver as a kernel service and DeviceName naming its device. Sourced (bash)
# by tests/windows/run-wine-tests.sh, which starts the session, by the Wine suites it runs, which
# run programs in that session (WINE, WINEPREFIX, DISPLAY and QUORVANE_WINE_SESSION exported to
# them), and by the Windows benchmarks.
#   start_wine_session WORK DRIVER_BUILD [KIND]
#                     KIND win64 (default): a 64-bit Windows, which runs 64-bit programs and,
#                     through its 32-bit half (WoW64), 32-bit ones; win32: a 32-bit Windows. The
#                     driver and its control tool come from DRIVER_BUILD, whose architecture must
#                     be the prefix's, and so do the tools (QUORVANE_WINE_TOOLS). Sets WINE,
#                     WINESERVER, WINEPREFIX, QUORVANE_WINE_SESSION; false when it cannot.
#   end_wine_session  ends the session and the display (the prefix stays in WORK)
#   wine_run PROGRAM ARGS...   runs a Windows program; its output without CR, its exit code
#   ctl ARGS...       usbiods-wdm-ctl.exe, the test driver's control tool, quietly; false when it fails
#   ctl_state         the test driver's state line (opens=... commands=...)
#   probe ARGS...     window_probe.exe: what a window shows, from inside Wine
#   start_panel PROGRAM LOG [SECONDS]
#                     starts the panel in the background (its output in LOG) and waits, 90 s by
#                     default, for its window; sets panel_pid and window; false when none came
#   unix_path 'C:\...'  where a path on drive C is in the prefix, without starting Wine
#   now_ms            the system's clock in milliseconds
# and the display helpers of scripts/lib-virtual-display.sh.
# With QUORVANE_WINE_PREFIXES naming a directory, each kind of prefix is made there once and each
# session starts from a copy of it: one test run pays a new prefix's set-up once per kind, however
# many sessions it starts, one after another or at once.
here_wine_session=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lib-virtual-display.sh
source "$here_wine_session/lib-virtual-display.sh"

# make_wine_prefix DIR: a new prefix of WINEARCH in DIR, its set-up finished.
make_wine_prefix() {
  # wineboot returns while set-up processes still run and hold the service database; once they
  # end, the session ends by itself. Output goes nowhere, or a shell capturing it would wait for
  # the session.
  WINEPREFIX=$1 "$WINE" wineboot -i >/dev/null 2>&1 </dev/null
  WINEPREFIX=$1 timeout 300 "$WINESERVER" -w >/dev/null 2>&1
}

# new_wine_prefix KIND DIR: a prefix of that kind in DIR, made or copied from the run's own.
new_wine_prefix() {
  local kind=$1 dir=$2 cache=${QUORVANE_WINE_PREFIXES:-}
  if [[ -z $cache ]]; then
    make_wine_prefix "$dir"
    return
  fi
  mkdir -p "$cache"
  (
    # One maker a kind; a session that comes meanwhile waits for it.
    flock 9
    if [[ ! -e "$cache/$kind.made" ]]; then
      rm -rf "${cache:?}/$kind"
      make_wine_prefix "$cache/$kind" && touch "$cache/$kind.made"
    fi
  ) 9>"$cache/$kind.lock"
  [[ -e "$cache/$kind.made" ]] && cp -a "$cache/$kind" "$dir"
}

start_wine_session() {
  local work=$1 build=$2 kind=${3:-win64}
  case $kind in
    win64)
      WINE=${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
      export WINEARCH=win64 ;;
    win32)
      # The 32-bit loader: a 32-bit prefix has no 64-bit half for wine64.
      WINE=${WINE:-$(command -v wine || echo /usr/lib/wine/wine)}
      export WINEARCH=win32 ;;
    *) echo "start_wine_session: no prefix kind $kind (win64 or win32)" >&2; return 2 ;;
  esac
  WINESERVER=${WINESERVER:-$(command -v wineserver64 || command -v wineserver || echo /usr/lib/wine/wineserver64)}
  local tool
  for tool in "$WINE" "$WINESERVER"; do
    [[ -x "$tool" ]] || { echo "$tool not found (scripts/bootstrap.sh --windows-tests installs Wine)" >&2; return 2; }
  done
  export QUORVANE_WINE_SESSION=$work QUORVANE_WINE_TOOLS=$build/tests/windows
  export WINEPREFIX="$work/prefix" WINEDEBUG=-all
  # No Mono or Gecko installer prompts in a private prefix, and no entries in the Linux desktop's
  # menus for the shortcuts an installer makes.
  export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
  export WINE WINESERVER

  # Every Wine program of the session, windowed or not, shares one display: Wine's desktop
  # process stays with the display it first started on.
  mkdir -p "$work/display"
  start_virtual_display "$work/display" || return 1

  local started=$SECONDS
  new_wine_prefix "$kind" "$WINEPREFIX" || { echo "no $kind Wine prefix" >&2; return 1; }
  # One persistent session for the rest: the driver lives as long as it does.
  "$WINESERVER" -p >/dev/null 2>&1
  echo "$kind wine prefix ready in $((SECONDS - started)) s"

  cp "$build/tools/usbiods-wdm/usbiods-wdm.sys" "$WINEPREFIX/drive_c/windows/system32/drivers/usbiods-wdm.sys"
  cp "$build/tools/usbiods-wdm/usbiods-wdm-ctl.exe" "$work/"
  # Wine 8 needs an absolute image path for a kernel service.
  wine_run sc create usbiodswdm type= kernel binPath= 'C:\windows\system32\drivers\usbiods-wdm.sys' >/dev/null
  wine_run sc start usbiodswdm >/dev/null
  # Bounded in time, not in tries: under an emulator each try starts a 32-bit program.
  local deadline=$((SECONDS + 60))
  until ctl_state | grep -q '^opens='; do
    if ((SECONDS > deadline)); then
      echo "the usbiods-wdm driver did not start" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "driver loaded: $(ctl_state)"
  wine_run reg add 'HKLM\System\CurrentControlSet\Services\Delcom\USBIODS\Parameters' \
    /v DeviceName /t REG_SZ /d '\\.\USBIODS0' /f >/dev/null
}

end_wine_session() {
  [[ -n "${WINESERVER:-}" ]] && "$WINESERVER" -k >/dev/null 2>&1
  # Wait (bounded) for the session to be gone before its prefix is removed.
  [[ -n "${WINESERVER:-}" ]] && timeout 30 "$WINESERVER" -w >/dev/null 2>&1
  stop_virtual_display
}

# The output goes through a file of its own, never a pipe: a program that starts a service (sc
# start runs winedevice.exe) hands it the pipe, and the reader would wait for the whole session
# to end.
wine_run() {
  local out rc
  out=$(mktemp "$QUORVANE_WINE_SESSION/output.XXXXXX")
  "$WINE" "$@" >"$out" 2>&1 </dev/null
  rc=$?
  tr -d '\r' <"$out"
  rm -f "$out"
  return $rc
}

ctl() { wine_run "$QUORVANE_WINE_SESSION/usbiods-wdm-ctl.exe" "$@" >/dev/null; }
ctl_state() { wine_run "$QUORVANE_WINE_SESSION/usbiods-wdm-ctl.exe" state; }
probe() { wine_run "$QUORVANE_WINE_TOOLS/window_probe.exe" "$@"; }

start_panel() {
  "$WINE" "$1" >"$2" 2>&1 </dev/null &
  panel_pid=$!
  # A first Wine program on a fresh display can take a while to map its window.
  window=$(wait_for_window Quorvane "${3:-90}")
}

unix_path() {
  local path=$1
  if [[ ${path:0:3} == 'C:\' || ${path:0:3} == 'c:\' ]]; then
    path=${path:3}
    echo "$WINEPREFIX/drive_c/${path//\\//}"
  else
    wine_run winepath -u "$path"
  fi
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }
