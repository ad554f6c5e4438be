#!/usr/bin/env bash
# Large trees: `velmar-cli sync --quiet` over FILES small files a side
# (default 1,000,000, in directories of 1000), the sender newer in 10% of the
# files and 10% missing on the recipient side; peak memory and time from
# /usr/bin/time -v, beside `rsync -rt --update` on an identical recipient.
# A second run of each over the finished trees measures the no-change case.
#
#   bench/large_tree.sh BUILD_DIR [FILES] [WORK_DIR]
# The trees (about 4 GB and FILES*4 inodes) go under WORK_DIR (default /tmp)
# and are removed afterwards. Fails when the peak memory reaches 200 MB or
# the recipient is not up to date afterwards.
set -uo pipefail

build=$(cd "${1:?usage: large_tree.sh BUILD_DIR [FILES] [WORK_DIR]}" && pwd)
files=${2:-1000000}
[[ -x $build/bin/velmar-cli ]] || { echo "large tree: $build/bin/velmar-cli is missing" >&2; exit 1; }
command -v rsync >/dev/null || { echo "large tree: rsync is missing" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "large tree: /usr/bin/time is missing (package time)" >&2; exit 1; }

work=$(mktemp -d "${3:-/tmp}/velmar-large.XXXXXX")
trap 'echo "large tree: removing the trees"; rm -rf "$work"' EXIT
S=$work/sender T=$work/recipient-template V=$work/recipient-velmar Q=$work/recipient-rsync
# Runs log into the scratch directory, not into the user's run log.
export TEMP=$work/tmp LANG=C LC_ALL=C XDG_STATE_HOME=$work/state
mkdir -p "$S" "$TEMP" "$work/template"
# The programs as they are now: a rebuild meanwhile changes nothing.
cp -a "$build/bin" "$work/bin"
cli=$work/bin/velmar-cli
per_dir=1000
dirs=$(( (files + per_dir - 1) / per_dir ))
echo "large tree: $files files in $dirs directories a side, under $work ($(df -h --output=avail "$work" | tail -1) free)"

# The sender: copies of one directory of small files.
for i in $(seq "$per_dir"); do
  printf 'file %d of the template directory, a few bytes of text\n' "$i" >"$work/template/f$i.txt"
done
start=$(date +%s)
for d in $(seq "$dirs"); do cp -r "$work/template" "$S/d$d"; done
# The recipient: the same files with the same times, less the first 10% of
# each directory, and 10% older than the sender's.
cp -a "$S" "$T"
old=$(printf 'f%d.txt ' $(seq $(( per_dir / 10 + 1 )) $(( per_dir / 5 ))))
missing=$(printf 'f%d.txt ' $(seq $(( per_dir / 10 ))))
for d in $(seq "$dirs"); do
  (cd "$T/d$d" && touch -d "2001-01-01 00:00:00" $old && rm -f $missing)
done
cp -a "$T" "$V"
cp -a "$T" "$Q"
echo "large tree: trees built in $(( $(date +%s) - start )) s"
printf 'Sender=%s\nRecipient=%s\n' "$S" "$V" >"$work/setup.def"

# Warm cache for both: every tree listed once.
find "$S" "$V" "$Q" -type f | wc -l >/dev/null

measure() {  # measure LABEL COMMAND...: prints "LABEL seconds peak_kB exit"
  local label=$1; shift
  /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/$label.out" 2>&1
  local status=$?
  local wall rss
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt" |
         awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.2f", s }')
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
  echo "$label $wall $rss $status"
}

velmar() { measure "$1" "$cli" --setup "$work/setup.def" sync Sender Recipient --mode datetime --quiet --yes; }

read -r _ v_wall v_rss v_status < <(velmar velmar-first)
read -r _ r_wall r_rss r_status < <(measure rsync-first rsync -rt --update "$S/" "$Q/")
read -r _ v2_wall v2_rss v2_status < <(velmar velmar-again)
read -r _ r2_wall r2_rss r2_status < <(measure rsync-again rsync -rt --update "$S/" "$Q/")

# What is still different after Velmar's run (rsync's dry run, directory
# times aside).
left=$(rsync -rtni "$S/" "$V/" | grep -vc '^\.d')

mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
printf '\n%-34s %10s %10s %6s\n' "run ($files files a side)" "seconds" "peak MB" "exit"
printf '%-34s %10s %10s %6s\n' "velmar-cli sync --quiet" "$v_wall" "$(mb "$v_rss")" "$v_status"
printf '%-34s %10s %10s %6s\n' "rsync -rt --update" "$r_wall" "$(mb "$r_rss")" "$r_status"
printf '%-34s %10s %10s %6s\n' "velmar-cli, nothing to do" "$v2_wall" "$(mb "$v2_rss")" "$v2_status"
printf '%-34s %10s %10s %6s\n' "rsync, nothing to do" "$r2_wall" "$(mb "$r2_rss")" "$r2_status"
echo "time ratio velmar/rsync: $(ratio "$v_wall" "$r_wall") (changes), $(ratio "$v2_wall" "$r2_wall") (nothing to do)"
echo "files still different after velmar-cli: $left"
tail -5 "$work/velmar-first.out"

(( v_rss < 200 * 1024 && v2_rss < 200 * 1024 && left == 0 && v_status == 0 ))
