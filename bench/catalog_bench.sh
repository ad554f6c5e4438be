#!/usr/bin/env bash
# Times `velmar-cli catalog` against `find -printf` on the same tree of
# 100,000 files, warm cache, and prints the ratio of the two.
#
#   bench/catalog_bench.sh BUILD_DIR [FILES] [RUNS]
#   BEFORE=OLD_BUILD_DIR bench/catalog_bench.sh BUILD_DIR   (an older build timed beside)
#   CORES=0,1 bench/catalog_bench.sh BUILD_DIR                (pinned to those cores)
set -euo pipefail
if [[ -n ${CORES:-} && -z ${VELMAR_BENCH_PINNED:-} ]]; then
  VELMAR_BENCH_PINNED=1 exec taskset -c "$CORES" "$0" "$@"
fi

build=${1:?usage: bench/catalog_bench.sh BUILD_DIR [FILES] [RUNS]}
files=${2:-100000}
runs=${3:-7}
cli=$(cd "$build" && pwd)/bin/velmar-cli
[[ -x $cli ]] || { echo "no $cli; build first" >&2; exit 1; }
before_cli=
if [[ -n ${BEFORE:-} ]]; then
  before_cli=$(cd "$BEFORE" && pwd)/bin/velmar-cli
  [[ -x $before_cli ]] || { echo "no $before_cli" >&2; exit 1; }
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velmar-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
tree=$work/tree

# 20 top directories of 50 subdirectories of 100 files (for 100,000 files):
# a shape like a source tree, paths well inside 260 characters.
per_dir=100
dirs=$(( (files + per_dir - 1) / per_dir ))
echo "making $files files in $dirs directories under $tree ..."
made=0
for ((d = 0; d < dirs; d++)); do
  dir=$tree/top$((d / 50))/sub$((d % 50))
  mkdir -p "$dir"
  n=$(( files - made < per_dir ? files - made : per_dir ))
  (cd "$dir" && eval "touch file{1..$n}.dat")
  made=$((made + n))
done
echo "Bench=$tree" > "$work/setup.def"

now() { date +%s%N; }
time_velmar() {
  local t0 t1
  t0=$(now)
  "${1:-$cli}" --setup "$work/setup.def" catalog Bench "$work/catalog.txt" >/dev/null
  t1=$(now)
  echo $(( (t1 - t0) / 1000 ))
}
time_find() {
  local t0 t1
  t0=$(now)
  find "$tree" -type f -printf '%T@ %s %p\n' > "$work/find.txt"
  t1=$(now)
  echo $(( (t1 - t0) / 1000 ))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Warm the cache and check both saw every file.
time_velmar >/dev/null
time_find >/dev/null
records=$(( $(stat -c %s "$work/catalog.txt") / 293 ))
lines=$(wc -l < "$work/find.txt")
echo "velmar-cli catalog: $records records; find: $lines lines"
[[ $records -eq $files && $lines -eq $files ]] || { echo "file counts differ" >&2; exit 1; }

if [[ -n $before_cli ]]; then
  # Both builds must write the same catalog of the same tree.
  cp "$work/catalog.txt" "$work/catalog.new"
  time_velmar "$before_cli" >/dev/null
  cmp "$work/catalog.txt" "$work/catalog.new" || { echo "the catalogs differ" >&2; exit 1; }
  echo "both builds wrote the same catalog"
fi

velmar_times=() find_times=() before_times=()
for ((i = 0; i < runs; i++)); do
  b=0
  if [[ -n $before_cli ]]; then
    b=$(time_velmar "$before_cli")
    before_times+=("$b")
  fi
  velmar_times+=("$(time_velmar)")
  find_times+=("$(time_find)")
  awk -v i="$((i + 1))" -v b="$b" -v v="${velmar_times[-1]}" \
    -v f="${find_times[-1]}" 'BEGIN {
      printf "round %d: velmar %.1f ms, find %.1f ms, ratio %.2f", i, v / 1000, f / 1000, v / f
      if (b > 0) printf "; before %.1f ms, ratio %.2f", b / 1000, b / f
      printf "\n" }'
done
if [[ -n $before_cli ]]; then
  b=$(printf '%s\n' "${before_times[@]}" | median)
  awk -v b="$b" -v runs="$runs" 'BEGIN {
    printf "BEFORE velmar-cli   median of %d runs: %7.1f ms\n", runs, b / 1000 }'
fi
v=$(printf '%s\n' "${velmar_times[@]}" | median)
f=$(printf '%s\n' "${find_times[@]}" | median)
awk -v v="$v" -v f="$f" -v runs="$runs" 'BEGIN {
  printf "velmar-cli catalog  median of %d runs: %7.1f ms\n", runs, v / 1000
  printf "find -printf        median of %d runs: %7.1f ms\n", runs, f / 1000
  printf "ratio velmar/find: %.2f\n", v / f
}'
