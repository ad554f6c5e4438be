#!/usr/bin/env bash
# velmar-cli sync --quiet against rsync -rt --update on the same two trees:
# 100,000 files, the sender newer in 10% of them, 10% missing in the
# recipient. The recipient is restored from a pristine copy before every run,
# outside the timing; each tool runs RUNS times, the median counts.
#
# Several velmar-cli programs (an older build beside a newer one) run in
# every round, each on a freshly restored recipient.
#
#   bench/sync_bench.sh [VELMAR_CLI...]   (default: build/bin/velmar-cli)
#   FILES=20000 RUNS=5 bench/sync_bench.sh build-c/bin/velmar-cli
#   RUNS=5 bench/sync_bench.sh /tmp/before/bin/velmar-cli build/bin/velmar-cli
set -euo pipefail

clis=()
for cli in "${@:-build/bin/velmar-cli}"; do
  [[ -x $cli ]] || { echo "no velmar-cli at $cli" >&2; exit 1; }
  clis+=("$(realpath "$cli")")
done
files=${FILES:-100000}
runs=${RUNS:-3}
per_dir=1000
command -v rsync >/dev/null || { echo "rsync is needed" >&2; exit 1; }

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

declare -A velmar
rsync_times=()
for ((run = 1; run <= runs; run++)); do
  line="run $run:"
  for i in "${!clis[@]}"; do
    restore
    t=$(timed "${clis[$i]}" --setup "$base/setup.def" sync Sender Recipient --quiet)
    check "${clis[$i]}"
    velmar[$i]+=" $t"
    line+=" velmar-cli#$((i + 1)) $t s,"
  done
  restore
  rsync_times+=("$(timed rsync -rt --update "$S/" "$R/")")
  check rsync
  printf '%s rsync %.3f s\n' "$line" "${rsync_times[-1]}"
done

r=$(median "${rsync_times[@]}")
printf '\n%d files, %d runs, median:\n' "$files" "$runs"
for i in "${!clis[@]}"; do
  # shellcheck disable=SC2086
  v=$(median ${velmar[$i]})
  printf '  velmar-cli#%d sync --quiet       %8.3f s  ratio to rsync %5.2f  (%s)\n' "$((i + 1))" \
    "$v" "$(awk -v a="$v" -v b="$r" 'BEGIN {print a / b}')" "${clis[$i]}"
done
printf '  rsync -rt --update SENDER/ RECIPIENT/ %8.3f s\n' "$r"
