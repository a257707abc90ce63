#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a given time.
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
# The seed corpora in fuzz/corpus/ are copied to a scratch directory, so a run adds nothing to the
# repository; crashes are kept in build/fuzz/crashes/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(registry_file_fuzz request_parse_fuzz reply_parse_fuzz check_frames_fuzz)

"$root/scripts/bootstrap.sh"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]}"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p build/fuzz/crashes
status=0
for target in "${targets[@]}"; do
  corpus_name=${target%_fuzz}
  mkdir -p "$scratch/$corpus_name"
  cp -r "fuzz/corpus/$corpus_name/." "$scratch/$corpus_name/" 2>/dev/null || true
  echo "== $target for ${seconds}s"
  if ! "build/fuzz/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="build/fuzz/crashes/$target-" "$scratch/$corpus_name" 2>"$scratch/$target.log"; then
    status=1
  fi
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|==.*ERROR)|Done [0-9]+ runs' "$scratch/$target.log" || true
done
exit $status
