#!/usr/bin/env bash
# A mirror of a tree in which a share of the files moved into new folders
# (bench/make_tree.py small, each file's first bytes made its own):
# `velmar-cli sync --mode mirror --moves` beside `rsync -a --delete` and
# `rclone sync --track-renames`, on this machine, in one run. The runs of
# the tools interleave, round by round; the recipient is put back as it was
# before each run and checked after it (the sender's names, sizes, last-write
# times and bytes), both outside the timing.
#
#   bench/moves_bench.sh BUILD_DIR
#   FILES (default 100000) files of bench/make_tree.py small; MOVED (default
#   20) per cent of them moved into new folders; RUNS (default 3); CORES
#   (default 0,1) the taskset list the whole benchmark runs on; BENCH_DIR
#   (default /tmp) where the trees go.
set -euo pipefail
shopt -s inherit_errexit

build=$(cd "${1:?usage: moves_bench.sh BUILD_DIR}" && pwd)
files=${FILES:-100000}
moved=${MOVED:-20}
runs=${RUNS:-3}
cores=${CORES:-0,1}
here=$(cd "$(dirname "$0")" && pwd)
[[ -x $build/bin/velmar-cli ]] || { echo "moves_bench: no velmar-cli in $build/bin" >&2; exit 1; }
for program in rsync rclone taskset python3; do
  command -v "$program" >/dev/null || { echo "moves_bench: $program is needed" >&2; exit 1; }
done
if [[ -n $cores && -z ${MOVES_BENCH_PINNED:-} ]]; then
  MOVES_BENCH_PINNED=1 exec taskset -c "$cores" "$0" "$build"
fi

base=$(mktemp -d "${BENCH_DIR:-/tmp}/velmar-moves-bench.XXXXXX")
trap 'rm -rf "$base"' EXIT
mkdir -p "$base/temp" "$base/bin"
: >"$base/rclone.conf"
export TEMP=$base/temp LANG=C LC_ALL=C XDG_STATE_HOME=$base/state RCLONE_CONFIG=$base/rclone.conf
cp "$build/bin/velmar-cli" "$base/bin/"
ours=$base/bin/velmar-cli

echo "moves_bench: $(date -u '+%F %T UTC'), $(nproc) cores, pinned to $cores, $runs runs," \
  "$files files, $moved % moved, in $base"
echo "moves_bench: $(rsync --version | head -n 1); $(rclone version 2>/dev/null | head -n 1)"

# The recipient as it was: the tree before the moves. The sender: the same
# files, a share of them renamed into new folders (a rename keeps the time).
python3 "$here/make_tree.py" "$base/pristine" small "$files"
# The tree's files of one size are one block's first bytes: no move among
# them could be told apart, so none would be taken. Each file's first 16
# bytes become its own (its path's MD5), its size and time unchanged.
python3 - "$base/pristine" <<'PYTHON'
import hashlib, os, sys
root = sys.argv[1]
for d, _, fs in os.walk(root):
    for f in fs:
        path = os.path.join(d, f)
        st = os.stat(path)
        tag = hashlib.md5(os.path.relpath(path, root).encode()).digest()
        with open(path, "r+b") as out:
            out.write(tag[: min(16, st.st_size)])
        os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
PYTHON
cp -a "$base/pristine" "$base/sender"
python3 - "$base/sender" "$moved" <<'PYTHON'
import os, sys
root, share = sys.argv[1], int(sys.argv[2])
names = sorted(os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs)
step = max(1, round(100 / share)) if share else 0
for i, path in enumerate(names):
    if not step or i % step:
        continue
    relative = os.path.relpath(path, root)
    target = os.path.join(root, "moved", "m%03d" % (i // step % 200), relative.replace("/", "-"))
    os.makedirs(os.path.dirname(target), exist_ok=True)
    os.rename(path, target)
PYTHON
printf 'Sender=%s\nRecipient=%s\n' "$base/sender" "$base/recipient" >"$base/setup.def"

listing() {
  find "$1" -mindepth 1 \( -type d -printf '%P/\n' \) -o \( -type f -printf '%P %s %T@\n' \) | sort
}
listing "$base/sender" >"$base/sender.listing"

restore() {
  rm -rf "$base/recipient"
  cp -a "$base/pristine" "$base/recipient"
  sync
}
check() { # check TOOL ROUND
  listing "$base/recipient" >"$base/got.listing"
  if ! cmp -s "$base/sender.listing" "$base/got.listing"; then
    diff "$base/sender.listing" "$base/got.listing" | head -n 6 >&2 || true
    echo "moves_bench: $1 (round $2) left the recipient unlike the sender" >&2
    exit 1
  fi
  diff -rq "$base/sender" "$base/recipient" >/dev/null ||
    { echo "moves_bench: $1 (round $2): the bytes differ" >&2; exit 1; }
}

names=("velmar-cli sync --mode mirror --moves" "rsync -a --delete" "rclone sync --track-renames")
commands=(
  "$(printf '%q ' "$ours" --setup "$base/setup.def" sync Sender Recipient --mode mirror --moves --batch --no-progress)"
  "$(printf '%q ' rsync -a --delete "$base/sender/" "$base/recipient/")"
  "$(printf '%q ' rclone sync --track-renames "$base/sender" "$base/recipient")"
)
declare -A times
for ((round = 1; round <= runs; ++round)); do
  for ((k = 0; k < ${#names[@]}; ++k)); do
    i=$(((k + round - 1) % ${#names[@]}))
    restore
    start=$(date +%s.%N)
    eval "${commands[i]}" >"$base/out.txt" 2>&1 ||
      { tail -n 5 "$base/out.txt" >&2; echo "moves_bench: ${names[i]} failed" >&2; exit 1; }
    end=$(date +%s.%N)
    check "${names[i]}" "$round"
    t=$(python3 -c "print(f'{$end - $start:.2f}')")
    times[$i]+="$t "
    echo "moves_bench: round $round: ${names[i]}: $t s"
  done
done

median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ours_median=$(median "${times[0]}")
echo
echo "| tool | runs (s) | median (s) | ours / tool |"
echo "|---|---|---|---|"
for ((i = 0; i < ${#names[@]}; ++i)); do
  m=$(median "${times[$i]}")
  ratio=$(python3 -c "print(f'{$ours_median / $m:.2f}')")
  echo "| \`${names[i]}\` | ${times[$i]% } | $m | $ratio |"
done
