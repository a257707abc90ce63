#!/usr/bin/env bash
# The Debian package as a user gets it: built by cpack from this build tree, unpacked with dpkg -x
# into a scratch root, and then its programs run from there: the panel and the simulated driver's
# user service against each other, the panel drawing off screen.
#   package_install_test.sh BUILD_DIR VERSION
set -uo pipefail
# shellcheck source=../lib-checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib-checks.sh"
# shellcheck source=lib-package.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib-package.sh"
build=$1 version=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../scripts/lib-virtual-display.sh"  # wait_for_exit

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-package.XXXXXX")
sim_pid='' panel_pid=''
cleanup() {
  for pid in $panel_pid $sim_pid; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

build_package "$build" "$version" "$work"

field() { dpkg-deb --field "$deb" "$1"; }
check "Package: quorvane" test "$(field Package)" = quorvane
check "Version: $version" test "$(field Version)" = "$version"
check "Section: electronics" test "$(field Section)" = electronics
check "Maintainer is set" test -n "$(field Maintainer)"
check "Description has a summary and a body" test "$(field Description | wc -l)" -gt 2
# Worked out from the binaries by dpkg-shlibdeps, so Qt and the C library must be there. Debian 13
# renamed the libraries whose interface the 64-bit time_t changed (libqt6core6t64); its package of
# the old name is virtual, provided by the new one.
depends_on() { field Depends | tr ',' '\n' | awk '{print $1}' | grep -qx -e "$1" -e "${1}t64"; }
for library in libc6 libstdc++6 libqt6widgets6 libqt6gui6 libqt6core6; do
  check "Depends names $library (or its 64-bit time_t name)" depends_on "$library"
done

# The panel is kept above on a Wayland desktop only through XWayland; without it Qt's Wayland plugin
# still shows it. Neither is needed to run it on X11.
names() { field "$1" | tr ',' '\n' | awk '{print $1}' | grep -qx "$2"; }
check "Recommends names xwayland" names Recommends xwayland
check "Suggests names qt6-wayland" names Suggests qt6-wayland
check "Depends names neither" bash -c "! dpkg-deb --field '$deb' Depends | grep -qE 'xwayland|qt6-wayland'"

# Exactly these files: no tests, benchmarks, static libraries or headers.
expected=(
  ./usr/bin/quorvane
  ./usr/bin/usbiods-ctl
  ./usr/bin/usbiods-sim
  ./usr/lib/systemd/user/usbiods-sim.service
  ./usr/share/applications/quorvane.desktop
  ./usr/share/doc/quorvane/THIRD-PARTY-NOTICES
  ./usr/share/doc/quorvane/changelog.gz
  ./usr/share/doc/quorvane/copyright
  ./usr/share/doc/quorvane/examples/registry.reg
  ./usr/share/icons/hicolor/128x128/apps/quorvane.png
  ./usr/share/icons/hicolor/16x16/apps/quorvane.png
  ./usr/share/icons/hicolor/24x24/apps/quorvane.png
  ./usr/share/icons/hicolor/256x256/apps/quorvane.png
  ./usr/share/icons/hicolor/32x32/apps/quorvane.png
  ./usr/share/icons/hicolor/48x48/apps/quorvane.png
  ./usr/share/icons/hicolor/64x64/apps/quorvane.png
  ./usr/share/icons/hicolor/scalable/apps/quorvane.svg
  ./usr/share/man/man1/quorvane.1.gz
  ./usr/share/man/man1/usbiods-ctl.1.gz
  ./usr/share/man/man1/usbiods-sim.1.gz
)
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | LC_ALL=C sort >"$work/contents"
printf '%s\n' "${expected[@]}" | LC_ALL=C sort >"$work/expected"
check "the package holds exactly the programs and their files" \
  diff -u "$work/expected" "$work/contents"
check "the package makes /etc/quorvane, for the system's registry file" \
  bash -c "dpkg-deb --fsys-tarfile '$deb' | tar -tv | grep -q '^drwxr-xr-x .* ./etc/quorvane/\$'"

root=$work/root
dpkg -x "$deb" "$root"
bin=$root/usr/bin

# The licence: the copyright file carries LICENSE's copyright line and text (as DEP-5
# continuation lines), and the Windows build's notices ride along unchanged.
doc=$root/usr/share/doc/quorvane
source_dir=$here/../..
licence_text() {  # the "License: Expat" paragraph's text, as plain lines
  awk '/^License: Expat$/ {on = 1; next}
       on && /^ / {sub(/^ /, ""); if ($0 == ".") $0 = ""; print; next}
       {on = 0}' "$doc/copyright"
}
in_license() { sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE"; }
check "the copyright file is machine-readable (DEP-5)" \
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$doc/copyright"
copyright_line=$(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")
check "the copyright file names LICENSE's holder" \
  grep -qxF "Copyright: $copyright_line" "$doc/copyright"
check "the copyright file holds LICENSE's text" diff -u <(in_license) <(licence_text)
check "THIRD-PARTY-NOTICES is the source's" cmp "$source_dir/THIRD-PARTY-NOTICES" \
  "$doc/THIRD-PARTY-NOTICES"
check "the changelog is gzip-compressed" gzip -t "$doc/changelog.gz"
check "the changelog is the source's" cmp <(gzip -dc "$doc/changelog.gz") \
  "$source_dir/packaging/debian/changelog"

# The programs, from the scratch root, with nothing but the system's libraries.
installed() { env -u LD_LIBRARY_PATH "$@"; }
no_run_path() { ! readelf -d "$1" | grep -qE 'RPATH|RUNPATH'; }
for program in quorvane usbiods-sim usbiods-ctl; do
  check "$program carries no run path (its libraries are the system's)" no_run_path "$bin/$program"
done
check "quorvane --version prints quorvane $version" \
  test "$(installed "$bin/quorvane" --version)" = "quorvane $version"
shows_usage() { installed "$bin/usbiods-sim" --help | grep -q '^usage: usbiods-sim'; }
check "usbiods-sim --help shows its usage" shows_usage
installed "$bin/usbiods-ctl" >/dev/null 2>&1
check "usbiods-ctl without a command exits 2" test $? -eq 2

# The desktop entry, its program and its icon.
desktop=$root/usr/share/applications/quorvane.desktop
validates() {
  local complaints
  complaints=$(desktop-file-validate "$1" 2>&1) && [[ -z $complaints ]] ||
    { echo "$complaints"; return 1; }
}
check "the desktop entry validates without a warning or hint" validates "$desktop"
entry() { sed -n "s/^$1=//p" "$desktop"; }
check "the desktop entry starts the installed panel" test -x "$bin/$(entry Exec | awk '{print $1}')"
check "the desktop entry's icon is installed" test "$(entry Icon)" = quorvane
file_is() { file -b "$1" | grep -q "$2"; }
icons=$root/usr/share/icons/hicolor
for size in 16 24 32 48 64 128 256; do
  check "the ${size}x${size} icon is a ${size} x ${size} PNG" \
    file_is "$icons/${size}x${size}/apps/quorvane.png" "^PNG image data, $size x $size,"
done
check "the scalable icon is SVG" file_is "$icons/scalable/apps/quorvane.svg" SVG

# The man pages: compressed, and formatted without a warning, with the sections a reader expects.
formats_cleanly() { test -z "$(zcat "$1" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1)"; }
has_section() { zcat "$1" | grep -qxF ".SH $2"; }
for page in quorvane usbiods-sim usbiods-ctl; do
  man=$root/usr/share/man/man1/$page.1.gz
  check "man page $page(1) is gzip-compressed" gzip -t "$man"
  check "man page $page(1) formats without warnings" formats_cleanly "$man"
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" "SEE ALSO"; do
    check "man page $page(1) has $section" has_section "$man" "$section"
  done
done

# The user service, run as systemd would run it: its directories made, its specifiers filled in.
unit=$root/usr/lib/systemd/user/usbiods-sim.service
runtime=$work/runtime config=$work/config
check "the service asks for its runtime directory" grep -qx 'RuntimeDirectory=usbiods' "$unit"
check "the service asks for its configuration directory" \
  grep -qx 'ConfigurationDirectory=quorvane' "$unit"
mkdir -m 0700 "$runtime" "$runtime/usbiods"
mkdir -p "$config/quorvane" "$work/units"
# systemd's own check, with the program named by its path in the scratch root (systemd looks for
# a bare name only in the system's directories).
sed "s|^ExecStart=usbiods-sim |ExecStart=$bin/usbiods-sim |" "$unit" \
  >"$work/units/usbiods-sim.service"
verifies() {
  local complaints
  complaints=$(XDG_RUNTIME_DIR=$runtime systemd-analyze --user --man=no verify "$1" 2>&1) &&
    [[ -z $complaints ]] || { echo "$complaints"; return 1; }
}
check "systemd-analyze finds nothing wrong with the service" \
  verifies "$work/units/usbiods-sim.service"
# Start from the example registry file, as an administrator would: the driver refuses to edit a
# file it cannot parse, so this also shows the example is a valid registry file.
cp "$root/usr/share/doc/quorvane/examples/registry.reg" "$config/quorvane/registry.reg"
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
exec_start=${exec_start//%t/$runtime}
exec_start=${exec_start//%E/$config}
read -r -a command <<<"$exec_start"
check "the service runs the installed usbiods-sim" test "${command[0]}" = usbiods-sim
PATH=$bin:$PATH env -u LD_LIBRARY_PATH "${command[@]}" >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do grep -q '^usbiods-sim: serving' "$work/sim.log" && break; sleep 0.1; done
check "the service's driver serves" \
  grep -q "^usbiods-sim: serving $runtime/usbiods/usbiods0" "$work/sim.log"
check "the service names its socket in the user's registry file" \
  grep -qF "\"DeviceName\"=\"$runtime/usbiods/usbiods0\"" "$config/quorvane/registry.reg"

# The installed panel against it, off screen and started as the menu starts it (no variable names
# the registry file: it finds the user's own): it reads the instrument ten times a second for a
# few seconds without ending, then ends on SIGTERM.
control=$runtime/usbiods/usbiods0.control
requests() {
  installed "$bin/usbiods-ctl" "$control" state | sed -n 's/.*\brequests=\([0-9]*\).*/\1/p'
}
installed "$bin/usbiods-ctl" "$control" clear >/dev/null
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$runtime QUORVANE_LOCK_DIR=$runtime/lock XDG_CONFIG_HOME=$config \
  env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY -u QUORVANE_REGISTRY \
  "$bin/quorvane" >"$work/panel.log" 2>&1 &
panel_pid=$!
served=0
for _ in $(seq 300); do
  served=$(requests)
  ((${served:-0} >= 30)) && break
  kill -0 "$panel_pid" 2>/dev/null || break
  sleep 0.1
done
check "the installed panel reads the instrument (30 requests, got ${served:-none})" \
  test "${served:-0}" -ge 30
check "the installed panel is still running" kill -0 "$panel_pid"
kill -TERM "$panel_pid" 2>/dev/null
check "the installed panel ends on SIGTERM" wait_for_exit "$panel_pid" 10
panel_pid=

# The installed panel in Wayland sessions as it is started there, with the system's Qt: kept above
# through XWayland (mutter), saying so where it cannot be (weston), naming a missing plugin.
wayland_status=0
env -u LD_LIBRARY_PATH "$here/../ui/qt/wayland_session_test.sh" "$bin/quorvane" >"$work/wayland.log" 2>&1 ||
  wayland_status=$?
check "the installed panel in Wayland sessions: $(tail -n1 "$work/wayland.log")" test "$wayland_status" -eq 0

# The installed check, with the same environment and no display: the service's instrument answers.
XDG_RUNTIME_DIR=$runtime XDG_CONFIG_HOME=$config \
  env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY -u QUORVANE_REGISTRY -u QT_QPA_PLATFORM \
  "$bin/quorvane" --check >"$work/check.log" 2>&1
check "the installed quorvane --check finds the service's instrument (exit status $?)" \
  grep -q '^ok         the instrument answers' "$work/check.log"
check "--check reads the user's own registry file" \
  grep -qF "registry   $config/quorvane/registry.reg (your own, read instead of /etc/quorvane/registry.reg)" \
  "$work/check.log"
kill -TERM "$sim_pid" 2>/dev/null
check "the service's driver ends on SIGTERM" wait_for_exit "$sim_pid" 10
wait "$sim_pid"
check "the service's driver exits 0" test $? -eq 0
sim_pid=
check "the service's driver removed its sockets" \
  test ! -e "$runtime/usbiods/usbiods0" -a ! -e "$control"
if ((failures > 0)); then
  echo "--- panel output"; cat "$work/panel.log"
  echo "--- check output"; cat "$work/check.log" 2>/dev/null
  echo "--- Wayland sessions"; grep -v '^ok: ' "$work/wayland.log" 2>/dev/null
  echo "--- driver output"; cat "$work/sim.log"
fi

finish
