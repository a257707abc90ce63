#!/usr/bin/env bash
# What the panel cannot get at its start it says, in one line on standard error, and exits 1:
# never an abort, a hang with no window, or a device that seems never to answer. The check agrees
# with the panel under the same limits. Output that was asked for and could not be written is a
# failure too, and --help lists every exit status the program uses.
#   start_limits_test.sh QUORVANE
set -uo pipefail
# shellcheck source=../lib-checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib-checks.sh"
quorvane=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-limits.XXXXXX")
chmod 0755 "$work"
trap 'rm -rf "$work"' EXIT
mkdir -m 0700 "$work/lock"
export QUORVANE_LOCK_DIR=$work/lock QUORVANE_REGISTRY=$work/none.reg

# says_one_line NAME STATUS TEXT: the run NAME ended with STATUS and said exactly one line, holding TEXT.
says_one_line() {
  local status lines
  status=$(cat "$work/$1.status")
  lines=$(wc -l <"$work/$1.err")
  [[ $status == "$2" && $lines == 1 ]] && grep -q -- "$3" "$work/$1.err" && return 0
  echo "  status $status, $lines lines: $(cat "$work/$1.err")"
  return 1
}
# run NAME LIMITS... -- ARGS...: the program under the limits (bash ulimit options), bounded.
run() {
  local name=$1 limits=()
  shift
  while [[ $1 != -- ]]; do limits+=("$1"); shift; done
  shift
  (ulimit "${limits[@]}" && exec timeout 20 "$quorvane" "$@") >"$work/$name.out" 2>"$work/$name.err"
  echo $? >"$work/$name.status"
}

# Descriptors: a limit too low for Qt and a command at once.
run panel-descriptors -n 12 -- -platform offscreen
check "ulimit -n 12: the panel says so and exits 1" says_one_line panel-descriptors 1 "too few file descriptors"
run check-descriptors -n 12 -- --check
check "ulimit -n 12: --check agrees with the panel" says_one_line check-descriptors 1 "too few file descriptors"
run panel-enough -n 64 -- --check
check "ulimit -n 64: --check goes on to the registry (status 3)" test "$(cat "$work/panel-enough.status")" = 3

# Threads: a process limit that leaves the panel none beside its own main thread. The limit counts
# all of a user's processes and threads, so the panel runs as a user with none running (nobody)
# when the test can choose, else as this user, one above its count.
if [[ $(id -u) == 0 ]]; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  running=$(ps -L -u 65534 --no-headers 2>/dev/null | wc -l)
else
  as_user=()
  running=$(ps -L -u "$(id -u)" --no-headers | wc -l)
fi
limit=$((running + 1))
# A sanitizer build's leak check would need a thread of its own at the exit.
(ulimit -u "$limit" && ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
  exec timeout 20 "${as_user[@]}" "$quorvane" -platform offscreen) >"$work/threads.out" 2>"$work/threads.err"
echo $? >"$work/threads.status"
check "ulimit -u $limit: the panel says it gets too few threads and exits 1" says_one_line threads 1 "too few threads"

# Output that could not be written.
for option in --help --version --check; do
  timeout 20 "$quorvane" "$option" >/dev/full 2>"$work/full.err"
  echo $? >"$work/full.status"
  check "$option > /dev/full: exits 1 and says the output was lost" says_one_line full 1 "output could not be written"
done

# --help lists every status the program exits with.
"$quorvane" --help >"$work/help.out"
for status in 0 1 2 3 4 5 6; do
  check "--help lists exit status $status" grep -q "^  $status  " "$work/help.out"
done

finish
