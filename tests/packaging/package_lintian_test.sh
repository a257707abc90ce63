#!/usr/bin/env bash
# The Debian package as Debian's own checker sees it: built by cpack from this build tree, then
# run through lintian, which must report no error and no warning (info tags are shown, not
# counted). Also checks that the package's changelog is about the version it ships.
# A hardened build (HARDENED = ON: optimised, no sanitizers) must show no hardening-* tag either,
# info tags included: the programs have Debian's stack protector, fortified functions, RELRO and
# BIND_NOW.
#   package_lintian_test.sh BUILD_DIR VERSION HARDENED
set -uo pipefail
# shellcheck source=../lib-checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib-checks.sh"
# shellcheck source=lib-package.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib-package.sh"
build=$1 version=$2 hardened=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-lintian.XXXXXX")
trap 'rm -rf "$work"' EXIT

if ! command -v lintian >/dev/null; then
  check "lintian is installed (scripts/bootstrap.sh installs it)" false
  finish
fi

build_package "$build" "$version" "$work"

# Only the package's own tags: no configuration file or LINTIAN_* variable of the machine's
# (their profiles or suppressions would change what is reported). Lintian warns about root on
# stderr; that line is no finding.
lintian --no-cfg --ignore-lintian-env --display-info --fail-on error,warning "$deb" \
  >"$work/lintian.log" 2>&1
status=$?
grep -v '^running with root privileges is not recommended!$' "$work/lintian.log"
check "lintian reports no error or warning (exit $status)" test "$status" -eq 0
reported() { grep -E '^[EW]: ' "$work/lintian.log"; }
check "lintian's output holds no E: or W: line" test -z "$(reported)"
if [[ $hardened == ON ]]; then
  hardening() { grep -E ' hardening-' "$work/lintian.log"; }
  check "lintian reports no hardening-* tag" test -z "$(hardening)"
  dpkg -x "$deb" "$work/root"
  for program in quorvane usbiods-sim usbiods-ctl; do
    file=$work/root/usr/bin/$program
    check "$program: BIND_NOW" bash -c "readelf -d '$file' | grep -Eq 'BIND_NOW|FLAGS_1.*NOW'"
    check "$program: RELRO" bash -c "readelf -lW '$file' | grep -q GNU_RELRO"
    check "$program: the stack protector" bash -c "readelf -sW --dyn-syms '$file' | grep -q __stack_chk_fail"
  done
  check "quorvane: fortified functions" bash -c "readelf -sW --dyn-syms '$work/root/usr/bin/quorvane' | grep -Eq '__[a-z_]+_chk@'"
else
  echo "(this build is not hardened: debug or sanitized; the hardening checks are for optimised builds)"
fi

# The changelog in the package, as dpkg reads it.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/quorvane/changelog.gz 2>/dev/null |
  gzip -dc >"$work/changelog" 2>/dev/null
changelog_version() { dpkg-parsechangelog -l "$work/changelog" -S Version 2>/dev/null; }
check "the changelog's latest entry is version $version (got $(changelog_version))" \
  test "$(changelog_version)" = "$version"

finish
