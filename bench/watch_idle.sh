#!/usr/bin/env bash
# The CPU time of velmar-cli watch while nothing changes: a tree of DIRS
# directories (every one watched) is brought into step by the first run,
# then the CPU time and the wakeups of all the watch's threads are read from
# /proc/PID/task/*/sched before and after SECONDS_IDLE of idle, and the difference is scaled to an hour (target: under a
# second an hour).
#
#   bench/watch_idle.sh [VELMAR_CLI]   (default: build/bin/velmar-cli)
#   SECONDS_IDLE=300 DIRS=10000 bench/watch_idle.sh
set -euo pipefail

cli=$(realpath "${1:-build/bin/velmar-cli}")
[[ -x $cli ]] || { echo "no velmar-cli at $cli" >&2; exit 1; }
idle=${SECONDS_IDLE:-60}
dirs=${DIRS:-1000}

base=$(mktemp -d "${BENCH_DIR:-/tmp}/velmar-watch-bench.XXXXXX")
pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$base"
}
trap cleanup EXIT
mkdir -p "$base/sender" "$base/recipient" "$base/temp"
export TEMP=$base/temp LANG=C LC_ALL=C XDG_STATE_HOME=$base/state
for ((d = 0; d < dirs; d++)); do
  mkdir -p "$base/sender/d$((d / 100))/e$d"
  echo "$d" >"$base/sender/d$((d / 100))/e$d/f.txt"
done
printf 'Sender=%s\nRecipient=%s\n' "$base/sender" "$base/recipient" >"$base/setup.def"

"$cli" --setup "$base/setup.def" watch Sender Recipient --batch --no-progress \
  >"$base/watch.out" 2>&1 &
pid=$!
# The first run is done when its summary is out.
for ((i = 0; i < 600; i++)); do
  grep -q '^Summary: ' "$base/watch.out" && break
  sleep 0.1
done
grep -q '^Summary: ' "$base/watch.out" || { cat "$base/watch.out"; echo "no first run" >&2; exit 1; }
sleep 1

# Each thread's se.sum_exec_runtime (milliseconds, to the nanosecond) and
# its count of context switches, summed: the time on a CPU and the wakeups.
cpu_and_wakeups() {
  cat /proc/"$pid"/task/*/sched |
    awk '/^se.sum_exec_runtime/ { ms += $3 } /^nr_switches/ { n += $3 } END { printf "%.6f %d\n", ms, n }'
}
read -r before_ms before_switches < <(cpu_and_wakeups)
sleep "$idle"
read -r after_ms after_switches < <(cpu_and_wakeups)
runs=$(grep -c '^Summary: ' "$base/watch.out")

awk -v b="$before_ms" -v a="$after_ms" -v bs="$before_switches" -v as="$after_switches" \
    -v s="$idle" -v d="$dirs" -v r="$runs" 'BEGIN {
  used = (a - b) / 1000
  printf "watch idle: %d directories watched, %d s idle: CPU %.6f s, %d wakeups\n", d, s, used, as - bs
  printf "per hour: %.6f s (target: under 1 s); runs during the whole watch: %d\n", used * 3600 / s, r
}'
