#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Quorvane need.
# Idempotent: only packages that are missing are installed, and only from Debian's archive.
# Packages named as arguments are added for this run only (a benchmark's tracers, say), so what
# only one script needs stays off the build and test path.
#   scripts/bootstrap.sh [PACKAGE...]
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  # tests, benchmarks, fuzzing and the sanitizer build
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  # the window
  qt6-base-dev libgl-dev
  # Arial-metric font for the status labels, and a plain sans/mono fallback
  fonts-liberation2 fonts-dejavu-core
  # display tests, screenshots and the panel without a desktop
  xvfb xauth openbox xdotool x11-utils imagemagick procps
  # the Debian package and its test
  dpkg-dev file desktop-file-utils groff-base systemd lintian
  # the accessibility test: a private D-Bus session, the AT-SPI bus and its Python bindings
  dbus-daemon at-spi2-core python3-pyatspi
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "bootstrap: installing ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
