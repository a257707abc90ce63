# Shared by the package tests: builds the Debian package from a build tree into WORK/out, where the
# build tree is not touched, and sets deb to its file; ends the test (finish) when it cannot.
#   build_package BUILD_DIR VERSION WORK
build_package() {
  local build=$1 version=$2 work=$3
  if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    check "cpack builds the package" false
    finish
  fi
  deb=$work/out/quorvane_${version}_$(dpkg --print-architecture).deb
  check "cpack names the package $(basename "$deb")" test -f "$deb"
  [[ -f $deb ]] || finish
}
