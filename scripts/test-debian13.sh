#!/usr/bin/env bash
# Debian 13 ("trixie") as a fresh machine: makes a minimal Debian 13 root with debootstrap in a
# folder of its own under build/, clones this checkout's commit into it and runs the README's test
# command there (scripts/test-all.sh, with no LANG, as a service or a minimal system starts it),
# then installs the release package built here on Debian 12 into that root and runs the installed
# panel, its check and its removal there. The root shares nothing of this machine but /proc, /sys
# and /dev; its /tmp is its own. It is removed at the end, also on a failure or an interrupt. Each
# step's time is printed as it ends, and all of them at the end. As root (debootstrap, chroot).
#   scripts/test-debian13.sh [--deb FILE] [--cpus LIST] [--suite NAME]
#     --deb FILE    the release package to install; default: the release preset's, built now
#     --cpus LIST   the CPUs the builds and tests run on (taskset's list); default: all
#     --suite NAME  another release's fresh root instead (bookworm: Debian 12)
set -euo pipefail
checkout=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$checkout"

deb='' cpus='' suite=trixie
while (($#)); do
  case "$1" in
    --deb) deb=$(realpath "$2"); shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --suite) suite=$2; shift 2 ;;
    *) echo "usage: $0 [--deb FILE] [--cpus LIST] [--suite NAME]" >&2; exit 2 ;;
  esac
done
if (($(id -u) != 0)); then
  echo "test-debian13: debootstrap and chroot need root" >&2
  exit 2
fi
mirror=http://deb.debian.org/debian

stages=()
stage() {  # stage NAME COMMAND...: the command's status
  local name=$1 started=$SECONDS rc=0
  shift
  "$@" || rc=$?
  stages+=("$(printf '%-40s %5d s%s' "$name" $((SECONDS - started)) "$( ((rc == 0)) || echo ", FAILED")")")
  echo "== $suite: $name: $((SECONDS - started)) s$( ((rc == 0)) || echo ", FAILED")"
  return "$rc"
}
started=$SECONDS

mkdir -p build
root=$(mktemp -d "$checkout/build/$suite-root.XXXXXX")
# The root directory of a system: every user passes through it (mktemp made it the owner's alone).
chmod 755 "$root"
mounted_under_root() { findmnt -rn -o TARGET | grep -E "^$root(/|\$)" | sort -r; }
cleanup() {
  local target
  # The root's own processes first (a test's compositor, a driver), then its mounts, deepest
  # first; nothing is removed while anything of this machine is still mounted in it.
  for target in /proc/[0-9]*; do
    [[ $(readlink "$target/root" 2>/dev/null) == "$root" ]] && kill -KILL "${target#/proc/}" 2>/dev/null
  done
  for _ in 1 2 3; do
    while read -r target; do umount "$target" 2>/dev/null || umount -l "$target" 2>/dev/null; done < <(mounted_under_root)
    [[ -z $(mounted_under_root) ]] && break
    sleep 1
  done
  if [[ -n $(mounted_under_root) ]]; then
    echo "test-debian13: still mounted, left in place: $(mounted_under_root | tr '\n' ' ')" >&2
    return
  fi
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# retry COMMAND...: three tries, for downloads from the archive.
retry() {
  local attempt
  for attempt in 1 2 3; do
    "$@" && return 0
    ((attempt < 3)) && { echo "test-debian13: trying again: $*" >&2; sleep 10; }
  done
  return 1
}
# in_root COMMAND...: runs COMMAND in the root as a login there would, with no LANG. Waited for
# in the background, so that a signal to this script ends it at once (its trap then ends the
# root's processes); standard input is passed on.
in_root() {
  chroot "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    TERM=dumb ${cpus:+taskset -c "$cpus"} "$@" <&0 &
  wait $!
}

host_packages() { scripts/bootstrap.sh debootstrap; }
release_package() {
  [[ -n $deb ]] && return 0
  local on_cpus=(${cpus:+taskset -c "$cpus"})
  cmake --preset release >/dev/null &&
    "${on_cpus[@]}" bash -c 'cmake --build --preset release -j "$(nproc)"' >/dev/null &&
    (cd build/release && cpack -G DEB >/dev/null) || return 1
  deb=$(ls -t build/release/quorvane_*_amd64.deb | head -n1)
  deb=$(realpath "$deb")
}
make_root() {
  # A half-made root from a failed try is started again from nothing.
  retry bash -c 'rm -rf --one-file-system "$1"/* && debootstrap --variant=minbase --include=ca-certificates,git \
    "$3" "$1" "$2" >"$1.log" 2>&1 || { tail -n 20 "$1.log" >&2; false; }' _ "$root" "$mirror" "$suite" || return 1
  rm -f "$root.log"
  echo 'Acquire::Retries "5";' >"$root/etc/apt/apt.conf.d/80retries"
  # Its own mount point, so that the tests' mount namespaces can make their mounts private there.
  mount --bind "$root" "$root" &&
    mount -t proc proc "$root/proc" &&
    mount -t sysfs sysfs "$root/sys" &&
    mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev" &&
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp" || return 1
  # As a booted system's tmpfiles make it: X servers put their sockets there.
  mkdir -m 1777 "$root/tmp/.X11-unix"
}
clone() {
  git clone --quiet --no-local "$checkout" "$root/root/quorvane" &&
    git -C "$root/root/quorvane" checkout --quiet --detach "$(git rev-parse HEAD)"
}
readme_tests() { in_root bash -c 'cd /root/quorvane && scripts/test-all.sh'; }
install_package() {
  cp "$deb" "$root/root/" &&
    in_root env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -qq --no-install-recommends "/root/$(basename "$deb")" >/dev/null
}
installed_panel() {
  in_root bash -s <<'CHECKS'
set -uo pipefail
source /root/quorvane/tests/lib-checks.sh
source /root/quorvane/scripts/lib-simulated-driver.sh
source /root/quorvane/scripts/lib-virtual-display.sh
dir=$(mktemp -d)
version=$(dpkg-query -W -f='${Version}' quorvane)
check "quorvane --version prints quorvane $version" test "$(quorvane --version)" = "quorvane $version"
start_simulated_driver /usr/bin/usbiods-sim "$dir" --serial 48879
# As a desktop login has it.
mkdir -m 700 "$dir/runtime"
export QUORVANE_REGISTRY=$dir/registry.reg QUORVANE_LOCK_DIR=$dir/lock XDG_RUNTIME_DIR=$dir/runtime
check_status=0
quorvane --check >"$dir/check.log" 2>&1 || check_status=$?
check "quorvane --check exits 0 ($(tr '\n' '|' <"$dir/check.log"))" test "$check_status" -eq 0
check "quorvane --check finds the instrument" grep -q '^ok         the instrument answers' "$dir/check.log"
check "it says nothing on its standard error" test -z "$(quorvane --check 2>&1 >/dev/null)"
requests() { usbiods-ctl "$dir/run/control" state | sed -n 's/.*\brequests=\([0-9]*\).*/\1/p'; }
mkdir -p "$dir/display"
start_virtual_display "$dir/display"
quorvane >"$dir/panel.log" 2>&1 &
panel=$!
window_shown() { wait_for_window Quorvane 30 >/dev/null; }
check "the installed panel shows its window" window_shown
served=0
for _ in $(seq 300); do
  served=$(requests)
  ((${served:-0} >= 30)) && break
  sleep 0.1
done
check "the installed panel reads the instrument (30 requests, got ${served:-none})" test "${served:-0}" -ge 30
check "the installed panel says nothing ($(cat "$dir/panel.log"))" test ! -s "$dir/panel.log"
kill -TERM "$panel"
check "the installed panel ends on SIGTERM" wait_for_exit "$panel" 10
stop_virtual_display
kill "$SIM_PID"; wait "$SIM_PID"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq quorvane >/dev/null 2>&1
check "the package purges" test -z "$(dpkg-query -W -f='${Status}' quorvane 2>/dev/null | grep installed)"
check "and leaves no file of its own" test ! -e /usr/bin/quorvane -a ! -e /etc/quorvane -a ! -e /usr/share/doc/quorvane
rm -rf "$dir"
finish
CHECKS
}

status=0
stage "packages here (debootstrap)" host_packages
stage "the release package, built here" release_package
stage "a fresh $suite root (debootstrap)" make_root
stage "a clean clone of $(git rev-parse --short HEAD)" clone
stage "scripts/test-all.sh in the root" readme_tests || status=1
stage "the package built here installed there" install_package &&
  { stage "the installed panel and --check there" installed_panel || status=1; } || status=1

echo "== $suite: stages"
printf '%s\n' "${stages[@]}"
printf '%-40s %5d s\n' "total" $((SECONDS - started))
exit "$status"
