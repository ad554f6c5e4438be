#!/usr/bin/env bash
# What a pattern file costs: velmar-cli sync --quiet on the 100,000-file
# update of sync_bench.sh (10% of the sender newer, 10% missing in the
# recipient), without a pattern file and with a 20-line .velmarignore at both
# roots whose patterns match no file of the tree, side by side in one run.
# The recipient is restored from a pristine copy before every run, outside
# the timing; each kind runs RUNS times, alternating, and the median counts.
# Besides the wall time, the CPU time (user + system) of velmar-cli is shown:
# on a machine that others share it tells the cost of the patterns more
# steadily than the clock.
#
#   bench/exclusions_bench.sh [VELMAR_CLI]      (default: build/bin/velmar-cli)
#   FILES=20000 RUNS=5 CORES=0,1 bench/exclusions_bench.sh
set -euo pipefail

cli=$(realpath "${1:-build/bin/velmar-cli}")
files=${FILES:-100000}
runs=${RUNS:-5}
cores=${CORES:-0,1}
per_dir=1000
[[ -x $cli ]] || { echo "no velmar-cli at $cli" >&2; exit 1; }

base=$(mktemp -d "${BENCH_DIR:-/tmp}/velmar-exclusions-bench.XXXXXX")
trap 'rm -rf "$base"' EXIT
mkdir -p "$base/temp"
export TEMP=$base/temp LANG=C LC_ALL=C XDG_STATE_HOME=$base/state

# Twenty lines of the kinds a working folder holds; none matches a file here.
patterns='# build output and caches
*.o
*.obj
*.tmp
*~
*.swp
.DS_Store
Thumbs.db
build/
node_modules/
__pycache__/
*.py[co]
/dist
target/**
**/.cache
logs/*.log
!logs/keep.log
*.bak
core.[0-9]*
/tmp/'

when=1704110400
older=$((when - 90000))
body=$(printf '%0100d' 0)
make_pair() {  # directory; with "patterns", the pattern file at both roots
  local S=$1/sender P=$1/recipient.pristine
  mkdir -p "$S"
  for ((i = 0; i < files; i++)); do
    d=$S/d$((i / per_dir))
    ((i % per_dir == 0)) && mkdir -p "$d"
    printf '%s' "$body" >"$d/f$i.txt"
  done
  [[ ${2:-} == patterns ]] && printf '%s\n' "$patterns" >"$S/.velmarignore"
  find "$S" -type f -exec touch -d "@$when" {} +
  cp -a "$S" "$P"
  find "$P" -type f -name '*0.txt' -delete
  find "$P" -type f -name '*1.txt' -exec touch -d "@$older" {} +
  printf 'Sender=%s\nRecipient=%s\n' "$S" "$1/recipient" >"$1/setup.def"
}
echo "building 2 x $files files ..."
make_pair "$base/plain"
make_pair "$base/patterns" patterns
[[ $(grep -cv '^#' "$base/patterns/sender/.velmarignore") == 19 ]]

# "WALL CPU" seconds of one run of the command.
timed() {
  /usr/bin/time -f '%e %U %S' -o "$base/time" "$@" >/dev/null 2>&1
  awk '{printf "%.3f %.3f\n", $1, $2 + $3}' "$base/time"
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
run() {  # kind
  local d=$base/$1
  rm -rf "$d/recipient"; cp -a "$d/recipient.pristine" "$d/recipient"; sync
  timed taskset -c "$cores" "$cli" --setup "$d/setup.def" sync Sender Recipient --quiet --no-progress
  local n
  n=$(find "$d/recipient" -type f -name 'f*.txt' | wc -l)
  [[ $n == "$files" ]] || { echo "$1: $n files instead of $files" >&2; exit 1; }
}

plain=() with=() plain_cpu=() with_cpu=()
# The kinds take turns at going first, so that neither always runs on the
# heels of the other's writes.
for ((r = 1; r <= runs; r++)); do
  if ((r % 2)); then
    read -r wall cpu < <(run plain)
    plain+=("$wall") plain_cpu+=("$cpu")
    read -r wall cpu < <(run patterns)
    with+=("$wall") with_cpu+=("$cpu")
  else
    read -r wall cpu < <(run patterns)
    with+=("$wall") with_cpu+=("$cpu")
    read -r wall cpu < <(run plain)
    plain+=("$wall") plain_cpu+=("$cpu")
  fi
  printf 'run %d: without %.3f s (CPU %.3f s), with 20 lines %.3f s (CPU %.3f s)\n' "$r" \
    "${plain[-1]}" "${plain_cpu[-1]}" "${with[-1]}" "${with_cpu[-1]}"
done
p=$(median "${plain[@]}") w=$(median "${with[@]}")
pc=$(median "${plain_cpu[@]}") wc=$(median "${with_cpu[@]}")
printf '\n%d files, cores %s, median of %d runs:      wall        CPU\n' "$files" "$cores" "$runs"
printf '  velmar-cli sync --quiet, no pattern file      %8.3f s %8.3f s\n' "$p" "$pc"
printf '  velmar-cli sync --quiet, 20-line .velmarignore %8.3f s %8.3f s\n' "$w" "$wc"
printf '  ratio with/without                            %8.3f   %8.3f\n' \
  "$(awk -v a="$w" -v b="$p" 'BEGIN {print a / b}')" "$(awk -v a="$wc" -v b="$pc" 'BEGIN {print a / b}')"
