#!/usr/bin/env bash
# velmar-cli verify against an equal parallel reader on the same cores
# (taskset -c CORES): `xargs -P N` of `cat` over both trees to /dev/null, N
# the number of cores given, so that both read the bytes of every file once on
# each side with as many processes as there are cores. Time, CPU (user and
# system) and peak resident set (GNU time's %M, the largest single process)
# of each, the runs interleaved; the ratios of the medians and round by round.
# Warm: after one run that fills the page cache; cold: the caches dropped
# before every run (needs root; skipped, and said so, without it). On a
# machine others work on, TEMPERATURES=warm leaves their page cache alone.
#
#   bench/verify_bench.sh [VELMAR_CLI]      (default: build/bin/velmar-cli)
#   FILES=100000 LARGE=0 RUNS=3 CORES=0,1 bench/verify_bench.sh
#   SHAPE=easy FILES=20000 LARGE=2 bench/verify_bench.sh
#
# SHAPE: the sender tree of bench/make_tree.py (`hard`, the default, or
# `easy`); the recipient is its copy, so every pair is equal. LARGE adds that
# many files of 100 MB (default 2). BEFORE=VELMAR_CLI: an older build's
# velmar-cli, run in the same rounds and reported beside ours.
set -euo pipefail

here=$(dirname "$(realpath "$0")")
cli=$(realpath "${1:-build/bin/velmar-cli}")
files=${FILES:-20000}
shape=${SHAPE:-hard}
large=${LARGE:-2}
runs=${RUNS:-3}
cores=${CORES:-0,1}
[[ -x $cli ]] || { echo "no velmar-cli at $cli" >&2; exit 1; }
before=${BEFORE:+$(realpath "$BEFORE")}
[[ -z $before || -x $before ]] || { echo "no velmar-cli at $before" >&2; exit 1; }
[[ $shape == hard || $shape == easy ]] || { echo "verify_bench: unknown SHAPE $shape (hard or easy)" >&2; exit 2; }
readers=$(taskset -c "$cores" nproc)

base=$(mktemp -d "${BENCH_DIR:-/tmp}/velmar-verify-bench.XXXXXX")
trap 'rm -rf "$base"' EXIT
S=$base/sender R=$base/recipient
mkdir -p "$base/temp"
export TEMP=$base/temp LANG=C LC_ALL=C XDG_STATE_HOME=$base/state

echo "verify_bench: $(date -u '+%F %T UTC'), cores $cores ($readers readers), load:$(uptime | sed 's/.*load average//')"
echo "building $files files of the $shape tree and $large large files ..."
python3 "$here/make_tree.py" "$S/tree" "$shape" "$files"
((large == 0)) || python3 "$here/make_tree.py" "$S/large" large "$large"
cp -a "$S" "$R"
sync
printf 'Sender=%s\nRecipient=%s\n' "$S" "$R" >"$base/setup.def"
bytes=$(($(du -sb --apparent-size "$S" | cut -f1) * 2))

# Seconds, CPU seconds and peak KiB of one run, on one line.
timed() {
  local start end
  start=$EPOCHREALTIME
  taskset -c "$cores" /usr/bin/time -f '%U %S %M' -o "$base/time.txt" "$@" >/dev/null
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" '{ printf "%.4f %.2f %d\n", b - a, $1 + $2, $3 }' "$base/time.txt"
}
# 256 paths a cat: few enough that the readers share the work evenly, many
# enough that starting the cats costs little.
reader() { find "$S" "$R" -type f -print0 | xargs -0 -P "$readers" -n 256 cat >/dev/null; }
verify() {
  "$cli" --setup "$base/setup.def" verify Sender Recipient --no-progress >"$base/verify.out"
  grep -q ', 0 differ, 0 unreadable' "$base/verify.out" || { cat "$base/verify.out" >&2; exit 1; }
}
export -f reader
export S R readers
can_drop() { sync && echo 3 >/proc/sys/vm/drop_caches 2>/dev/null; }

# min, median and max of one column of the runs' lines.
stats() { # stats FILE COLUMN
  cut -d' ' -f"$2" "$1" | sort -g | awk '{ a[NR] = $1 }
    END { m = NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; print a[1], m, a[NR] }'
}
report() { # report TEMPERATURE
  local reader_stats velmar_stats
  reader_stats=$(stats "$base/reader.runs" 1)
  velmar_stats=$(stats "$base/velmar.runs" 1)
  awk -v n="$1" -v c="$reader_stats" -v v="$velmar_stats" -v b="$bytes" -v p="$readers" 'BEGIN {
    split(c, cs, " "); split(v, vs, " ")
    printf "  %-5s xargs -P %d cat %7.3f s (%.3f–%.3f) %7.1f MB/s   velmar-cli verify %7.3f s (%.3f–%.3f) %7.1f MB/s\n",
           n, p, cs[2], cs[1], cs[3], b / cs[2] / 1e6, vs[2], vs[1], vs[3], b / vs[2] / 1e6 }'
  paste -d' ' "$base/velmar.runs" "$base/reader.runs" | awk '{ r = $1 / $4; s = s sprintf("%.2f ", r)
      if (NR == 1 || r < lo) lo = r; if (NR == 1 || r > hi) hi = r }
    END { printf "        velmar/reader round by round %s(%.2f–%.2f)\n", s, lo, hi }'
  printf '        median CPU: reader %s s, velmar %s s; median peak memory: reader %s MiB, velmar %s MiB\n' \
    "$(stats "$base/reader.runs" 2 | cut -d' ' -f2)" "$(stats "$base/velmar.runs" 2 | cut -d' ' -f2)" \
    "$(awk -v k="$(stats "$base/reader.runs" 3 | cut -d' ' -f2)" 'BEGIN { printf "%.1f", k / 1024 }')" \
    "$(awk -v k="$(stats "$base/velmar.runs" 3 | cut -d' ' -f2)" 'BEGIN { printf "%.1f", k / 1024 }')"
  awk -v c="$(stats "$base/reader.runs" 1 | cut -d' ' -f2)" -v v="$(stats "$base/velmar.runs" 1 | cut -d' ' -f2)" \
    'BEGIN { printf "        velmar/reader of the medians %.2f\n", v / c }'
  [[ -n $before ]] || return 0
  printf '        before: median %s s, CPU %s s, peak memory %s MiB; velmar/before of the medians %s\n' \
    "$(stats "$base/before.runs" 1 | cut -d' ' -f2)" "$(stats "$base/before.runs" 2 | cut -d' ' -f2)" \
    "$(awk -v k="$(stats "$base/before.runs" 3 | cut -d' ' -f2)" 'BEGIN { printf "%.1f", k / 1024 }')" \
    "$(awk -v b="$(stats "$base/before.runs" 1 | cut -d' ' -f2)" -v v="$(stats "$base/velmar.runs" 1 | cut -d' ' -f2)" \
      'BEGIN { printf "%.2f", v / b }')"
}

for temperature in ${TEMPERATURES:-warm cold}; do
  if [[ $temperature == cold ]] && ! can_drop; then
    echo "  cold: caches cannot be dropped here (needs root and a writable /proc/sys/vm/drop_caches)"
    continue
  fi
  : >"$base/reader.runs"
  : >"$base/velmar.runs"
  : >"$base/before.runs"
  [[ $temperature == warm ]] && { reader; verify; }
  for ((run = 1; run <= runs; run++)); do
    # Each round starts with the other program.
    for program in reader velmar; do
      if ((run % 2 == 0)); then
        [[ $program == reader ]] && program=velmar || program=reader
      fi
      [[ $temperature == cold ]] && can_drop
      if [[ $program == reader ]]; then
        timed bash -c reader >>"$base/reader.runs"
      else
        timed "$cli" --setup "$base/setup.def" verify Sender Recipient --no-progress >>"$base/velmar.runs"
      fi
    done
    if [[ -n $before ]]; then
      [[ $temperature == cold ]] && can_drop
      timed "$before" --setup "$base/setup.def" verify Sender Recipient --no-progress >>"$base/before.runs"
    fi
  done
  verify
  report "$temperature"
done
echo "($((bytes / 1000000)) MB read in all, both trees; cores $cores; $runs runs; seconds of the medians, min–max)"
