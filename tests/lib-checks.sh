# Shared by the shell tests: one line per check, and the closing count CTest's output shows.
#   check DESCRIPTION COMMAND...   runs COMMAND; prints "ok: ..." or "FAILED: ..." and counts it
#   finish                         prints "N passed, N failed" and exits 0 only if none failed
passed=0 failures=0
check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
    passed=$((passed + 1))
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}
finish() {
  echo "$passed passed, $failures failed"
  ((failures == 0))
  exit
}
