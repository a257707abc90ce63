#!/usr/bin/env bash
# Builds everything a release ships into dist/, on a fresh Debian 12 machine (it installs what it
# needs first):
#   quorvane_VERSION_amd64.deb            the Debian package (cpack -G DEB, preset release)
#   quorvane-VERSION-x64.msi, -x86.msi    the Windows installers (presets windows, windows-x86)
#   quorvane-VERSION-x64.zip, -x86.zip    the bare Windows program with LICENSE.txt and
#                                         THIRD-PARTY-NOTICES.txt, for PCs where nobody may install
#   quorvane-VERSION-x64-debug.zip, ...   quorvane.exe.debug, to read crash dumps of that build
#   SHA256SUMS                            the checksums of all of these
# Code signing: with QUORVANE_SIGN_COMMAND set, each .exe (before it is packed) and each .msi is
# signed by running "$QUORVANE_SIGN_COMMAND FILE" (packaging/windows/sign.sh). Unset, they ship
# unsigned.
#   scripts/release.sh
# Reproducible: the time every file carries is SOURCE_DATE_EPOCH, by default the last commit's, so
# the same commit gives the same bytes wherever it is built (scripts/check-reproducible.sh).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}

"$root/scripts/bootstrap.sh"

# The Linux package.
cmake --preset release
cmake --build --preset release -j2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
rm -f build/release/quorvane_*.deb
(cd build/release && cpack -G DEB)

# The Windows programs and installers (this installs the cross-compilers and wixl).
"$root/scripts/build-windows.sh"
for preset in windows windows-x86; do
  # Staged and packed afresh, so that signing (or not) applies to what ships.
  rm -rf "build/$preset/packaging/windows" "build/$preset"/quorvane-*.msi "build/$preset"/quorvane-*.zip
  cmake --build --preset "$preset" -j2 --target msi zip
  # What ships, read once more: imports, manifest, version block, installer tables.
  ctest --preset "$preset" -L '^windows-binary$'
done

rm -rf dist
mkdir dist
cp "build/release/quorvane_${version}_amd64.deb" dist/
for arch in x64 x86; do
  preset=windows
  [[ $arch == x86 ]] && preset=windows-x86
  cp "build/$preset/quorvane-$version-$arch.msi" "build/$preset/quorvane-$version-$arch.zip" \
     "build/$preset/quorvane-$version-$arch-debug.zip" dist/
done
(cd dist && sha256sum -- * > SHA256SUMS)

echo "release $version in $root/dist:"
(cd dist && ls -l && cat SHA256SUMS)
