# Shared by the Wine tests, which run inside run-wine-tests.sh's prefix (WINE, work and build set).
#   wine_out PROGRAM ARGS...   runs a Wine program; its output through a file (a pipe would wait
#                              for the Wine session to end), CRLF stripped; its exit code
#   ctl ARGS...                drives the WDM test driver through usbiods-wdm-ctl.exe
#   probe ARGS...              window_probe.exe: what the panel's window shows, from inside Wine
#                              (the prefix's own architecture's, where run-wine-tests.sh names it)
#   unix_path 'C:\...'         where a path on drive C is in the prefix, without starting Wine
# and the display helpers of scripts/lib-virtual-display.sh; repo is the source tree.
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=../../scripts/lib-virtual-display.sh
source "$repo/scripts/lib-virtual-display.sh"

wine_out() {
  local out
  out=$(mktemp "$work/out.XXXXXX")
  "$WINE" "$@" >"$out" 2>&1 </dev/null
  local rc=$?
  tr -d '\r' <"$out"
  rm -f "$out"
  return $rc
}
ctl() { wine_out "$work/usbiods-wdm-ctl.exe" "$@" >/dev/null; }
probe() { wine_out "${QUORVANE_WINE_TOOLS:-$build/tests/windows}/window_probe.exe" "$@"; }
unix_path() {
  local path=$1
  if [[ ${path:0:3} == 'C:\' || ${path:0:3} == 'c:\' ]]; then
    path=${path:3}
    echo "$WINEPREFIX/drive_c/${path//\\//}"
  else
    wine_out winepath -u "$path"
  fi
}
