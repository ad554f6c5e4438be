#!/usr/bin/env bash
# velmar-cli verify against cat of both trees to /dev/null, on the same two
# cores (taskset -c 0,1): the bytes of every file read once on each side.
# Warm: after one run that fills the page cache; cold: the caches dropped
# before every run (needs root; skipped, and said so, without it).
#
#   bench/verify_bench.sh [VELMAR_CLI]      (default: build/bin/velmar-cli)
#   FILES=20000 LARGE=2 RUNS=3 CORES=0,1 bench/verify_bench.sh
set -euo pipefail

here=$(dirname "$(realpath "$0")")
cli=$(realpath "${1:-build/bin/velmar-cli}")
files=${FILES:-20000}  # small files of 1 to 8 KB
large=${LARGE:-2}      # files of 100 MB
runs=${RUNS:-3}
cores=${CORES:-0,1}
[[ -x $cli ]] || { echo "no velmar-cli at $cli" >&2; exit 1; }

base=$(mktemp -d "${BENCH_DIR:-/tmp}/velmar-verify-bench.XXXXXX")
trap 'rm -rf "$base"' EXIT
S=$base/sender R=$base/recipient
mkdir -p "$base/temp"
export TEMP=$base/temp LANG=C LC_ALL=C XDG_STATE_HOME=$base/state

echo "building $files small and $large large files ..."
python3 "$here/make_tree.py" "$S/small" small "$files"
python3 "$here/make_tree.py" "$S/large" large "$large"
cp -a "$S" "$R"
printf 'Sender=%s\nRecipient=%s\n' "$S" "$R" >"$base/setup.def"
bytes=$(( $(du -sb --apparent-size "$S" | cut -f1) * 2 ))

timed() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f\n", b - a}'
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
cat_both() { find "$S" "$R" -type f -print0 | xargs -0 cat >/dev/null; }
verify() {
  "$cli" --setup "$base/setup.def" verify Sender Recipient --no-progress >"$base/verify.out"
  grep -q ', 0 differ, 0 unreadable' "$base/verify.out" || { cat "$base/verify.out" >&2; exit 1; }
}
export -f cat_both
export S R
can_drop() { sync && echo 3 >/proc/sys/vm/drop_caches 2>/dev/null; }

report() {  # name, cat seconds, velmar seconds
  awk -v n="$1" -v c="$2" -v v="$3" -v b="$bytes" 'BEGIN {
    printf "  %-5s cat %7.3f s %7.1f MB/s   velmar-cli verify %7.3f s %7.1f MB/s   velmar/cat %.2f\n",
           n, c, b / c / 1e6, v, b / v / 1e6, c / v }'
}

for temperature in warm cold; do
  if [[ $temperature == cold ]] && ! can_drop; then
    echo "  cold: caches cannot be dropped here (needs root and a writable /proc/sys/vm/drop_caches)"
    continue
  fi
  cat_times=() velmar_times=()
  [[ $temperature == warm ]] && { cat_both; verify; }
  for ((run = 1; run <= runs; run++)); do
    [[ $temperature == cold ]] && can_drop
    cat_times+=("$(timed taskset -c "$cores" bash -c cat_both)")
    [[ $temperature == cold ]] && can_drop
    velmar_times+=("$(timed taskset -c "$cores" "$cli" --setup "$base/setup.def" verify Sender Recipient --no-progress)")
  done
  verify
  report "$temperature" "$(median "${cat_times[@]}")" "$(median "${velmar_times[@]}")"
done
echo "($((bytes / 1000000)) MB read in all, both trees; cores $cores; median of $runs runs)"
