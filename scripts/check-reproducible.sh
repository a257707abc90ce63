#!/usr/bin/env bash
# Builds what a release ships twice, from two copies of the source in two places of different
# lengths, one after the other, and compares them byte for byte: the Debian package, both Windows
# programs with their debug info, zips and installers. A time stamp, a build path or anything
# else of one build that leaks into them makes the two differ, and this fails. The time they
# carry comes from SOURCE_DATE_EPOCH, by default the last commit's, as in scripts/release.sh.
# No tests or benchmarks are built; it needs what scripts/build-windows.sh installs.
#   scripts/check-reproducible.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct)}

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The source as it stands (committed or not), without any build.
copy_source() {  # copy_source DIR
  mkdir -p "$1"
  (cd "$root" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$1")
}

build_release() {  # build_release SOURCE_DIR: builds into SOURCE_DIR/build, collects into SOURCE_DIR/out
  local src=$1 options=(-DQUORVANE_BUILD_TESTS=OFF -DQUORVANE_BUILD_BENCHMARKS=OFF)
  (cd "$src" &&
    cmake --preset release "${options[@]}" >/dev/null &&
    cmake --build --preset release >/dev/null &&
    (cd build/release && cpack -G DEB >/dev/null) &&
    for preset in windows windows-x86; do
      cmake --preset "$preset" "${options[@]}" >/dev/null
      cmake --build --preset "$preset" --target quorvane msi zip >/dev/null
    done)
  mkdir -p "$src/out"
  cp "$src"/build/release/quorvane_*.deb "$src"/build/windows*/quorvane-*.msi "$src"/build/windows*/quorvane-*.zip \
     "$src/out/"
  cp "$src/build/windows/quorvane.exe" "$src/out/quorvane-x64.exe"
  cp "$src/build/windows/quorvane.exe.debug" "$src/out/quorvane-x64.exe.debug"
  cp "$src/build/windows-x86/quorvane.exe" "$src/out/quorvane-x86.exe"
  cp "$src/build/windows-x86/quorvane.exe.debug" "$src/out/quorvane-x86.exe.debug"
}

first=$work/a/quorvane
second=$work/another-place/quorvane-source
for src in "$first" "$second"; do
  copy_source "$src"
  echo "building in $src"
  build_release "$src"
done

(cd "$first/out" && sha256sum -- * | sort -k2) >"$work/first.sums"
(cd "$second/out" && sha256sum -- * | sort -k2) >"$work/second.sums"
cat "$work/first.sums"
if ! diff -u "$work/first.sums" "$work/second.sums"; then
  echo "FAILED: two builds of the same source differ (above: first build, then second)"
  exit 1
fi
echo "ok: two builds in two places give the same $(wc -l <"$work/first.sums") files, byte for byte"
