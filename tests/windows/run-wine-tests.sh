#!/usr/bin/env bash
# Runs the Windows program's tests under Wine: a private prefix in a temporary directory, one
# persistent Wine session on a private virtual display, the usbiods-wdm test driver loaded as a
# kernel service, then the test programs and the panel's end-to-end test. Ends the session and
# removes the prefix.
#   tests/windows/run-wine-tests.sh BUILD_DIR [--no-panel]
set -uo pipefail

build=$(cd "${1:?usage: run-wine-tests.sh BUILD_DIR [--no-panel]}" && pwd)
run_panel=1
[[ "${2:-}" == "--no-panel" ]] && run_panel=0
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../scripts/lib-wine-session.sh
source "$here/../../scripts/lib-wine-session.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-wine.XXXXXX")
cleanup() {
  end_wine_session
  rm -rf "$work"
}
trap cleanup EXIT
started=$SECONDS
start_wine_session "$work" "$build" || exit 1

passed=0
failed=0
failures=()
record() {  # record NAME EXIT_CODE
  if [[ $2 == 0 ]]; then passed=$((passed + 1)); else failed=$((failed + 1)); failures+=("$1"); fi
}

# The test programs CMake registered: every one of them, and none named twice.
programs="$build/tests/windows/wine-test-programs.txt"
[[ -s "$programs" ]] || { echo "run-wine-tests: $programs is missing: configure and build first" >&2; exit 2; }
while read -r test; do
  [[ -n "$test" ]] || continue
  exe="$build/tests/windows/$test.exe"
  echo "=== $test"
  wine_run "$exe" --gtest_brief=1
  record "$test" $?
done <"$programs"

echo "=== command line and --check"
bash "$here/check_test.sh" "$build" "$work" 2>&1
record check_test $?

if [[ $run_panel == 1 ]]; then
  echo "=== panel end-to-end"
  bash "$here/panel_test.sh" "$build" "$work" 2>&1
  record panel_test $?
fi

echo "=== installer"
bash "$here/installer_test.sh" "$build" "$work" 2>&1
record installer_test $?

echo "wine tests took $((SECONDS - started)) s"
[[ $failed -gt 0 ]] && echo "failed: ${failures[*]}"
echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
