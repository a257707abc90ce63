#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Quorvane need, on Debian 12 or 13
# (what differs between them is in lib-debian-release.sh).
# Idempotent: only what is missing is installed, and only from Debian's archive; a second run
# changes nothing.
#   scripts/bootstrap.sh [--windows | --windows-tests | --windows-build-only] [PACKAGE...]
#     --windows        also the Windows cross-build: mingw-w64 for both architectures, wixl
#     --windows-build-only
#                      only what builds the Windows programs, a first step: the rest can install
#                      while they build
#     --windows-tests  also what runs the Windows programs under Wine: 64-bit Wine, and 32-bit
#                      Wine (the i386 architecture is added for it). Where this kernel cannot run
#                      32-bit x86 programs itself, also qemu's user-mode emulator (on Debian 12
#                      from bookworm-backports), registered with the kernel for them until the
#                      next boot.
#     PACKAGE...       added for this run only (a benchmark's tracers, say), so what only one
#                      script needs stays off the build and test path
set -euo pipefail
# shellcheck source=lib-debian-release.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib-debian-release.sh"

windows=0 windows_tests=0 linux=1
extra=()
for argument in "$@"; do
  case "$argument" in
    --windows) windows=1 ;;
    --windows-tests) windows=1 windows_tests=1 ;;
    --windows-build-only) windows=1 linux=0 ;;
    -*) echo "usage: $0 [--windows | --windows-tests | --windows-build-only] [PACKAGE...]" >&2; exit 2 ;;
    *) extra+=("$argument") ;;
  esac
done

packages=(
  # build; GoogleTest's sources, which the Windows tests are built with
  build-essential cmake ninja-build pkg-config googletest
)
if ((linux)); then packages+=(
  # tests, benchmarks, fuzzing and the sanitizer build
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-dev
  # the window; libxcb1-dev to ask the X window manager whether it keeps windows above
  qt6-base-dev libgl-dev libxcb1-dev
  # Arial-metric font for the status labels, and a plain sans/mono fallback
  fonts-liberation2 fonts-dejavu-core
  # display tests, screenshots and the panel without a desktop
  xvfb xauth openbox xdotool x11-utils imagemagick procps
  # the themes the display tests draw the panel in: Adwaita's dark and high-contrast styles,
  # and qt6ct's palettes as a desktop's settings hand them (both Debian 12 and 13)
  adwaita-qt6 qt6ct
  # Wayland sessions in real compositors, headless: GNOME's (mutter) and the reference one
  # (weston), XWayland, Qt's Wayland plugin, and wmctrl to maximise a window there
  mutter weston xwayland qt6-wayland wmctrl
  # the Debian package and its test
  dpkg-dev file desktop-file-utils groff-base systemd lintian
  # the accessibility test: a private D-Bus session, the AT-SPI bus and its Python bindings;
  # D-Bus's X11 autolaunch (dbus-launch), which a panel started without a session bus must not use
  dbus-daemon at-spi2-core python3-pyatspi dbus-x11
); fi
if ((windows)); then
  packages+=(
    # the Windows programs, 64- and 32-bit, and their installers
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 g++-mingw-w64-i686-posix
    binutils-mingw-w64-i686 mingw-w64-tools wixl msitools python3 python3-olefile
  )
fi
if ((windows_tests)); then
  # 32-bit Wine runs the x86 programs, in a 32-bit prefix and inside a 64-bit one; its preloader
  # saves each 32-bit start about a minute of CPU under an emulator.
  packages+=(wine64 wine32:i386 wine32-preloader:i386)
fi
packages+=("${extra[@]}")

as_root=()
if [[ $(id -u) -ne 0 ]]; then as_root=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
apt_updated=0
apt_update() {
  ((apt_updated)) || "${as_root[@]}" apt-get update -qq
  apt_updated=1
}
installed() {  # installed PACKAGE[:ARCH]
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'
}

if ((windows_tests)) && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "bootstrap: adding the i386 architecture, for 32-bit Wine"
  "${as_root[@]}" dpkg --add-architecture i386
  apt_updated=0
fi

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  apt_update
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

((windows_tests)) || exit 0

# 32-bit programs: the kernel runs them itself, or qemu's user-mode emulator does. Some hypervisors
# let a guest run 64-bit user code only; there an i386 program fails with "Exec format error".
loader32=/usr/lib/wine/wine
runs_32bit() { "$loader32" --version >/dev/null 2>&1; }
runs_32bit && exit 0

echo "bootstrap: this kernel does not run 32-bit x86 programs; they will run under qemu-i386"
# Debian 12's own qemu 7.2 hangs or crashes threaded 32-bit programs at random; 10 does not.
qemu_version=$(dpkg-query -W -f='${Version}' qemu-user-static 2>/dev/null || true)
if [[ -z $qemu_version ]] || ! dpkg --compare-versions "$qemu_version" ge 1:10; then
  qemu_from=()
  if [[ -n $qemu_user_suite ]]; then
    if ! apt-cache policy 2>/dev/null | grep -q " $qemu_user_suite/main "; then
      echo "bootstrap: adding Debian's $qemu_user_suite suite, for qemu-user-static"
      "${as_root[@]}" tee "/etc/apt/sources.list.d/$qemu_user_suite.sources" >/dev/null <<SOURCES
Types: deb
URIs: http://deb.debian.org/debian
Suites: $qemu_user_suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
      apt_updated=0
    fi
    qemu_from=(-t "$qemu_user_suite")
  fi
  apt_update
  echo "bootstrap: installing qemu-user-static${qemu_user_suite:+ from $qemu_user_suite}"
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${qemu_from[@]}" qemu-user-static
fi

binfmt=/proc/sys/fs/binfmt_misc
if [[ ! -e $binfmt/register ]]; then
  "${as_root[@]}" mount -t binfmt_misc binfmt_misc "$binfmt"
fi
if [[ ! -e $binfmt/qemu-i386 ]]; then
  # ELF, 32-bit, little-endian, an executable or shared object for the i386; P keeps argv[0],
  # O hands the interpreter the open program, F opens the interpreter now, for every namespace.
  echo "bootstrap: registering qemu-i386 for 32-bit x86 programs (until the next boot)"
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  echo ":qemu-i386:M::$magic:$mask:/usr/libexec/qemu-binfmt/i386-binfmt-P:POF" |
    "${as_root[@]}" tee "$binfmt/register" >/dev/null
fi
if ! runs_32bit; then
  echo "bootstrap: 32-bit programs still do not run: $("$loader32" --version 2>&1 | head -n1)" >&2
  exit 1
fi
