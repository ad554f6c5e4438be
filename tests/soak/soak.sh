#!/usr/bin/env bash
# Crash safety: `velmar-cli sync --quiet` over a tree of large files, killed
# with SIGKILL at random moments. The kill goes to the program itself and to
# the helper programs it started (xcopy, xcopy32, deltree), as a crash takes
# them all; each is checked gone before the recipient is looked at, and a
# kill counts only when the program's exit status says SIGKILL ended it.
# After every kill each recipient file must be either its old content or the
# sender's content, never a mix or a truncation, and no recipient file may be
# gone; a last run without a kill must bring the recipient fully up to date.
#
#   tests/soak/soak.sh BUILD_DIR [KILLS] [WORK_DIR]
# KILLS defaults to 60; the trees (about 600 MB) go under WORK_DIR (default
# /tmp) and are removed afterwards. SOAK_SIZES (MiB, default
# "32 16 16 8 8 4 4 2 1") are the sizes of the large files, three of each;
# the short form in CTest runs 3 kills over "4 2 1". Prints every kill, then
# kills, files checked and damaged; exits 1 when anything was damaged, lost
# or left behind running, or the last run left a file out of date.
set -uo pipefail

build=$(cd "${1:?usage: soak.sh BUILD_DIR [KILLS] [WORK_DIR]}" && pwd)
kills_wanted=${2:-60}
read -ra sizes <<<"${SOAK_SIZES:-32 16 16 8 8 4 4 2 1}"   # MiB
for program in velmar-cli deltree xcopy xcopy32; do
  [[ -x $build/bin/$program ]] || { echo "soak: $build/bin/$program is missing" >&2; exit 1; }
done

work=$(mktemp -d "${3:-/tmp}/velmar-soak.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The programs as they are now: a rebuild during the soak changes nothing.
mkdir "$work/bin"
cp -a "$build"/bin/{velmar-cli,deltree,xcopy,xcopy32} "$work/bin/"
cli=$work/bin/velmar-cli
S=$work/sender R=$work/recipient P=$work/pristine
# Runs log into the scratch directory, not into the user's run log.
export TEMP=$work/tmp LANG=C LC_ALL=C XDG_STATE_HOME=$work/state
mkdir -p "$S" "$R" "$P" "$TEMP"

# The tree: large files in a few directories, some small ones, old and new
# content of each side differing in every file. New sender files (absent on
# the recipient side) are created by the run and must be whole when present.
echo "soak: building the trees in $work"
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

# The state letter of process $1 (R, S, Z, ...), empty when it is gone.
state_of() { awk '{ sub(/^.*\) /, ""); print $1 }' "/proc/$1/stat" 2>/dev/null; }

# Every descendant of process $1.
descendants() {
  local child
  for child in $(pgrep -P "$1"); do
    echo "$child"
    descendants "$child"
  done
}

# Starts a run of mode $1 in the background, as the program itself: $! is
# velmar-cli's pid, not a subshell's. Sets run_pid once the program runs.
start_run() {
  "$cli" --setup "$work/setup.def" sync Sender Recipient --mode "$1" --quiet --yes \
    >"$work/run.txt" 2>&1 &
  run_pid=$!
  # Until the fork has become velmar-cli, the pid is bash's.
  while [[ $(readlink "/proc/$run_pid/exe" 2>/dev/null) != "$cli" && -n $(state_of "$run_pid") &&
           $(state_of "$run_pid") != Z ]]; do
    sleep 0.001
  done
}

# Kills the run started last with SIGKILL, with every process it started:
# all are stopped first, so that none starts another meanwhile. Waits until
# each is gone. Sets run_status (the program's exit status), killed (1 when
# SIGKILL ended it) and helpers (how many helper programs were killed).
kill_run() {
  local pids=() more p
  killed=0 helpers=0
  if kill -STOP "$run_pid" 2>/dev/null; then
    pids=("$run_pid")
    # A helper may just have been started; look again until no new one shows.
    while :; do
      mapfile -t more < <(descendants "$run_pid")
      ((${#more[@]} + 1 == ${#pids[@]})) && break
      pids=("$run_pid" "${more[@]}")
      kill -STOP "${more[@]}" 2>/dev/null
    done
    kill -KILL "${pids[@]}" 2>/dev/null
    helpers=$((${#pids[@]} - 1))
  fi
  wait "$run_pid" 2>/dev/null
  run_status=$?
  ((run_status == 128 + 9)) && killed=1
  # The helpers were the program's children; killed, they are reaped by
  # whoever adopted them. None may still run when the recipient is checked.
  for p in "${pids[@]}"; do
    for _ in $(seq 500); do
      [[ -z $(state_of "$p") || $(state_of "$p") == Z ]] && break
      sleep 0.01
    done
    if [[ -n $(state_of "$p") && $(state_of "$p") != Z ]]; then
      echo "soak: pid $p still runs after SIGKILL ($(readlink "/proc/$p/exe"))"
      still_running=$((still_running + 1))
    fi
  done
}

# How long a whole run takes, from the program's start, so that kills fall
# inside it: the shortest of three.
full_ms=
for _ in 1 2 3; do
  restore
  start=$(date +%s%N)
  start_run datetime
  wait "$run_pid"
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  [[ -z $full_ms ]] || (( ms < full_ms )) && full_ms=$ms
done
echo "soak: a whole run takes ${full_ms} ms"
(( full_ms < 20 )) && full_ms=20

kills=0 checked=0 damaged=0 lost=0 leftovers=0 early=0 runs=0 still_running=0
while (( kills < kills_wanted )); do
  runs=$(( runs + 1 ))
  restore
  mode=datetime
  (( runs % 4 == 0 )) && mode=copyall   # the copy-all pass copies every file
  delay_ms=$(( RANDOM % full_ms ))
  start_run "$mode"
  sleep "$(awk -v ms="$delay_ms" 'BEGIN { printf "%.3f", ms / 1000 }')"
  kill_run
  if ((killed)); then
    kills=$(( kills + 1 ))
    echo "soak: run $runs ($mode): killed velmar-cli pid $run_pid after ${delay_ms} ms" \
         "with $helpers helper program(s); exit status $run_status, all gone"
  else
    early=$(( early + 1 ))
    echo "soak: run $runs ($mode): finished before the kill after ${delay_ms} ms" \
         "(exit status $run_status); not counted"
  fi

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
start_run datetime
sleep "$(awk -v ms="$(( full_ms / 2 ))" 'BEGIN { printf "%.3f", ms / 1000 }')"
kill_run
echo "soak: before the final run: run killed: $killed (exit status $run_status)"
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
     "damaged $damaged, lost $lost, temporary files left by killed runs $leftovers," \
     "processes still running after a kill $still_running"
# The final run writes into every directory, so it removes what the killed
# run before it left staged there.
left=$(find "$R" -name '.velmar-*.tmp' | wc -l)
echo "soak: final run exit $final_status, files not up to date $stale of ${#new_sum[@]}," \
     "temporary files left after it $left"
((final_status == 0)) || sed 's/^/soak: final run: /' "$work/final.txt" | tail -n 20
(( damaged == 0 && lost == 0 && stale == 0 && final_status == 0 && still_running == 0 && left == 0 ))
