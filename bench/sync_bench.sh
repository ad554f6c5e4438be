#!/usr/bin/env bash
# velmar-cli sync --quiet against rsync -rt --update on the same two trees:
# 100,000 files, the sender newer in 10% of them, 10% missing in the
# recipient. The recipient is restored from a pristine copy before every run,
# outside the timing; each tool runs RUNS times, the median counts.
#
#   bench/sync_bench.sh [VELMAR_CLI]      (default: build/bin/velmar-cli)
#   FILES=20000 RUNS=5 bench/sync_bench.sh build-c/bin/velmar-cli
set -euo pipefail

cli=$(realpath "${1:-build/bin/velmar-cli}")
files=${FILES:-100000}
runs=${RUNS:-3}
per_dir=1000
command -v rsync >/dev/null || { echo "rsync is needed" >&2; exit 1; }
[[ -x $cli ]] || { echo "no velmar-cli at $cli" >&2; exit 1; }

base=$(mktemp -d "${BENCH_DIR:-/tmp}/velmar-sync-bench.XXXXXX")
trap 'rm -rf "$base"' EXIT
S=$base/sender R=$base/recipient P=$base/recipient.pristine
mkdir -p "$S" "$base/temp"
# Runs log into the scratch directory, not into the user's run log.
export TEMP=$base/temp LANG=C LC_ALL=C XDG_STATE_HOME=$base/state

# The sender: files of 100 bytes, all last written at one moment.
echo "building $files files ..."
when=1704110400          # 2024-01-01 12:00:00 UTC
older=$((when - 90000))  # a day and an hour earlier
body=$(printf '%0100d' 0)
for ((i = 0; i < files; i++)); do
  d=$S/d$((i / per_dir))
  ((i % per_dir == 0)) && mkdir -p "$d"
  printf '%s' "$body" >"$d/f$i.txt"
done
find "$S" -type f -exec touch -d "@$when" {} +

# The recipient: the same tree, less the files whose number ends in 0, and
# an hour-and-a-day older where it ends in 1.
cp -a "$S" "$P"
find "$P" -type f -name '*0.txt' -delete
find "$P" -type f -name '*1.txt' -exec touch -d "@$older" {} +

printf 'Sender=%s\nRecipient=%s\n' "$S" "$R" >"$base/setup.def"

restore() { rm -rf "$R"; cp -a "$P" "$R"; sync; }
# Seconds of one run of the command.
timed() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f\n", b - a}' 
}
check() {
  local n
  n=$(find "$R" -type f | wc -l)
  [[ $n == "$files" ]] || { echo "$1 left $n files instead of $files" >&2; exit 1; }
  n=$(find "$R" -type f -newermt "@$older" ! -newermt "@$((older + 1))" | wc -l)
  [[ $n == 0 ]] || { echo "$1 left $n older files" >&2; exit 1; }
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

velmar=() rsync_times=()
for ((run = 1; run <= runs; run++)); do
  restore
  velmar+=("$(timed "$cli" --setup "$base/setup.def" sync Sender Recipient --quiet)")
  check velmar-cli
  restore
  rsync_times+=("$(timed rsync -rt --update "$S/" "$R/")")
  check rsync
  printf 'run %d: velmar-cli %.3f s, rsync %.3f s\n' "$run" "${velmar[-1]}" "${rsync_times[-1]}"
done

v=$(median "${velmar[@]}")
r=$(median "${rsync_times[@]}")
printf '\n%d files, %d runs, median:\n' "$files" "$runs"
printf '  velmar-cli sync --quiet          %8.3f s\n' "$v"
printf '  rsync -rt --update SENDER/ RECIPIENT/ %8.3f s\n' "$r"
printf '  ratio velmar/rsync               %8.2f\n' "$(awk -v a="$v" -v b="$r" 'BEGIN {print a / b}')"
