#!/usr/bin/env bash
# Crash safety: `velmar-cli sync --quiet` over a tree of large files, killed
# with SIGKILL at random moments. After every kill each recipient file must be
# either its old content or the sender's content, never a mix or a
# truncation, and no recipient file may be gone; a last run without a kill
# must bring the recipient fully up to date.
#
#   bench/soak.sh BUILD_DIR [KILLS] [WORK_DIR]
# KILLS defaults to 60; the trees (about 600 MB) go under WORK_DIR (default
# /tmp) and are removed afterwards. Prints kills, files checked and damaged;
# exits 1 when anything was damaged.
set -uo pipefail

build=$(cd "${1:?usage: soak.sh BUILD_DIR [KILLS] [WORK_DIR]}" && pwd)
kills_wanted=${2:-60}
[[ -x $build/bin/velmar-cli ]] || { echo "soak: $build/bin/velmar-cli is missing" >&2; exit 1; }

work=$(mktemp -d "${3:-/tmp}/velmar-soak.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The programs as they are now: a rebuild during the soak changes nothing.
cp -a "$build/bin" "$work/bin"
cli=$work/bin/velmar-cli
S=$work/sender R=$work/recipient P=$work/pristine
# Runs log into the scratch directory, not into the user's run log.
export TEMP=$work/tmp LANG=C LC_ALL=C XDG_STATE_HOME=$work/state
mkdir -p "$S" "$R" "$P" "$TEMP"

# The tree: large files in a few directories, some small ones, old and new
# content of each side differing in every file. New sender files (absent on
# the recipient side) are created by the run and must be whole when present.
echo "soak: building the trees in $work"
sizes=(32 16 16 8 8 4 4 2 1)   # MiB
declare -A old_sum new_sum
n=0
for size in "${sizes[@]}"; do
  for dir in . a b/c; do
    n=$(( n + 1 ))
    rel=$dir/file-$n.bin
    mkdir -p "$S/$dir" "$P/$dir"
    head -c $(( size << 20 )) /dev/urandom >"$S/$rel"
    if (( n % 5 != 0 )); then   # every fifth file is new on the sender side
      head -c $(( (size << 20) - 4096 * (n % 3) )) /dev/urandom >"$P/$rel"
      touch -d "2001-01-01 00:00:00" "$P/$rel"
      old_sum[$rel]=$(sha256sum <"$P/$rel" | cut -d' ' -f1)
    fi
    new_sum[$rel]=$(sha256sum <"$S/$rel" | cut -d' ' -f1)
  done
done
for i in $(seq 50); do
  rel=small/s-$i.txt
  mkdir -p "$S/small" "$P/small"
  echo "new $i $RANDOM" >"$S/$rel"
  echo "old $i" >"$P/$rel"; touch -d "2001-01-01 00:00:00" "$P/$rel"
  old_sum[$rel]=$(sha256sum <"$P/$rel" | cut -d' ' -f1)
  new_sum[$rel]=$(sha256sum <"$S/$rel" | cut -d' ' -f1)
done
printf 'Sender=%s\nRecipient=%s\n' "$S" "$R" >"$work/setup.def"
echo "soak: ${#new_sum[@]} sender files, $(du -sh "$S" | cut -f1)"

restore() {  # the recipient back to its old state, copying only what changed
  rm -rf "$R"
  cp -a "$P" "$R"
}

sync_run() { "$cli" --setup "$work/setup.def" sync Sender Recipient --mode "$1" --quiet --yes; }

# How long a whole run takes, so that kills fall inside it.
restore
start=$(date +%s%N)
sync_run datetime >/dev/null 2>&1
full_ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "soak: a whole run takes ${full_ms} ms"
(( full_ms < 20 )) && full_ms=20

kills=0 checked=0 damaged=0 lost=0 leftovers=0 early=0 runs=0
while (( kills < kills_wanted )); do
  runs=$(( runs + 1 ))
  restore
  mode=datetime
  (( runs % 4 == 0 )) && mode=copyall   # the copy-all pass copies every file
  delay_ms=$(( RANDOM % (full_ms + full_ms / 5) ))
  sync_run "$mode" >/dev/null 2>&1 &
  pid=$!
  sleep "$(awk -v ms="$delay_ms" 'BEGIN { printf "%.3f", ms / 1000 }')"
  killed=0
  if kill -KILL "$pid" 2>/dev/null; then killed=1 kills=$(( kills + 1 )); else early=$(( early + 1 )); fi
  wait "$pid" 2>/dev/null

  for rel in "${!new_sum[@]}"; do
    f=$R/$rel
    if [[ ! -e $f ]]; then
      # Absent is right only for a file the recipient never had.
      if [[ -n ${old_sum[$rel]+x} ]]; then
        lost=$(( lost + 1 )); echo "soak: LOST $rel (run $runs, after ${delay_ms} ms)"
      fi
      continue
    fi
    checked=$(( checked + 1 ))
    sum=$(sha256sum <"$f" | cut -d' ' -f1)
    [[ $sum == "${new_sum[$rel]}" || $sum == "${old_sum[$rel]:-}" ]] && continue
    damaged=$(( damaged + 1 ))
    echo "soak: DAMAGED $rel (run $runs, killed after ${delay_ms} ms): $(stat -c %s "$f") bytes"
  done
  leftovers=$(( leftovers + $(find "$R" -name '.velmar-*.tmp' | wc -l) ))
  (( killed && kills % 10 == 0 )) && echo "soak: $kills kills so far, $checked files checked, $damaged damaged"
done

# A run to its end brings everything up to date, also over the litter of a
# killed run.
restore
sync_run datetime >/dev/null 2>&1 &
pid=$!; sleep "$(awk -v ms="$(( full_ms / 2 ))" 'BEGIN { printf "%.3f", ms / 1000 }')"
kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
sync_run datetime >"$work/final.txt" 2>&1
final_status=$?
stale=0
for rel in "${!new_sum[@]}"; do
  sum=$(sha256sum <"$R/$rel" 2>/dev/null | cut -d' ' -f1)
  if [[ $sum != "${new_sum[$rel]}" || $(stat -c %Y "$S/$rel") != $(stat -c %Y "$R/$rel" 2>/dev/null) ]]; then
    stale=$(( stale + 1 )); echo "soak: NOT UP TO DATE after the final run: $rel"
  fi
done

echo "soak: runs $runs, kills $kills (finished before the kill: $early), files checked $checked," \
     "damaged $damaged, lost $lost, temporary files left by killed runs $leftovers"
echo "soak: final run exit $final_status, files not up to date $stale of ${#new_sum[@]}"
(( damaged == 0 && lost == 0 && stale == 0 && final_status == 0 ))
