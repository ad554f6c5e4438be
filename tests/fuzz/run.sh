#!/usr/bin/env bash
# Runs every fuzz target for SECONDS, side by side, each on a working corpus
# in the build directory seeded from tests/fuzz/corpus/<target>. Fails when a
# target finds a crash; the input is left as BUILD/fuzz-artifacts/<target>-crash-*.
#   tests/fuzz/run.sh BUILD SECONDS
set -uo pipefail

build=$(cd "${1:?build directory}" && pwd)
seconds=${2:?seconds}
here=$(cd "$(dirname "$0")" && pwd)
targets=(fuzz_setup_file fuzz_match_wildcard fuzz_match_glob fuzz_compare_catalogs
  fuzz_remote_frames)

artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"
pids=()
for target in "${targets[@]}"; do
  program=$build/bin/$target
  [[ -x $program ]] || { echo "fuzz: $program is missing" >&2; exit 1; }
  work=$build/fuzz-corpus/$target
  mkdir -p "$work"
  "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
    "$work" "$here/corpus/$target" >"$build/$target.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log")
    cover=$(grep -o 'cov: [0-9]*' "$build/$target.log" | tail -1)
    echo "fuzz: $target: ${runs:-?} runs in ${seconds}s, $cover, no finding"
  else
    status=1
    echo "fuzz: $target FOUND A FAULT; log $build/$target.log:"
    grep -v '^#[0-9]' "$build/$target.log" | tail -60
  fi
done
exit $status
