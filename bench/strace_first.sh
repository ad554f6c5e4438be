#!/usr/bin/env bash
# The system calls of one first copy of FILES files (the `hard` tree, into
# an empty recipient, the copy-all offer answered OK), by `strace -f -c`,
# and, in a run without strace, the peak resident set of the engine and of
# the copy program each, for each velmar-cli given.
#
#   bench/strace_first.sh VELMAR_CLI...     FILES=10000 for a smaller tree,
#                                           CORES=0,1 to pin, TREE=DIR to reuse one
set -euo pipefail
files=${FILES:-100000}
here=$(cd "$(dirname "$0")" && pwd)
command -v strace >/dev/null || { echo "strace is needed" >&2; exit 1; }
base=$(mktemp -d "${BENCH_DIR:-/tmp}/velmar-strace.XXXXXX")
trap 'rm -rf "$base"' EXIT
S=${TREE:-$base/sender} R=$base/recipient
mkdir -p "$base/temp"
export TEMP=$base/temp LANG=C LC_ALL=C XDG_STATE_HOME=$base/state
[[ -d $S ]] || python3 "$here/make_tree.py" "$S" hard "$files"
printf 'Sender=%s\nRecipient=%s\n' "$S" "$R" >"$base/setup.def"
pin=()
[[ -z ${CORES:-} ]] || pin=(taskset -c "$CORES")
for cli in "$@"; do
  # The programs beside a copy of the build's, the copy program behind GNU
  # time, so that its own peak is told apart from the engine's.
  bin=$base/bin
  rm -rf "$bin"
  cp -a "$(dirname "$cli")" "$bin"
  for program in xcopy xcopy32; do
    mv "$bin/$program" "$bin/real-$program"
    printf '#!/bin/sh\nexec /usr/bin/time -f %%M -o %q %q "$@"\n' "$base/$program.rss" \
      "$bin/real-$program" >"$bin/$program"
    chmod +x "$bin/$program"
  done
  rm -rf "$R" && mkdir "$R"
  # strace follows the engine and the copy program it starts, unwrapped.
  mv "$bin/xcopy" "$bin/wrapped-xcopy" && cp "$bin/real-xcopy" "$bin/xcopy"
  "${pin[@]}" strace -f -c -o "$base/strace.txt" "$bin/velmar-cli" --setup "$base/setup.def" \
    sync Sender Recipient --quiet --yes >/dev/null
  mv "$bin/wrapped-xcopy" "$bin/xcopy"
  # The content check: the recipient now holds the sender's files, byte for byte.
  diff -r "$S" "$R" >/dev/null || { echo "$cli left the recipient unlike the sender" >&2; exit 1; }
  echo "== $cli: strace -f -c of sync --quiet --yes, $files files"
  head -n 22 "$base/strace.txt"
  tail -n 1 "$base/strace.txt"
  rm -rf "$R" && mkdir "$R"
  # Once more without strace: the engine's peak by /proc, sampled until it
  # ends, the copy program's by GNU time.
  start=$EPOCHREALTIME
  "${pin[@]}" "$bin/velmar-cli" --setup "$base/setup.def" sync Sender Recipient --quiet --yes \
    >/dev/null &
  pid=$! peak=0
  while kill -0 "$pid" 2>/dev/null; do
    hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    [[ -z $hwm ]] || ((hwm <= peak)) || peak=$hwm
    sleep 0.02
  done
  wait "$pid"
  end=$EPOCHREALTIME
  diff -r "$S" "$R" >/dev/null || { echo "$cli left the recipient unlike the sender" >&2; exit 1; }
  awk -v a="$start" -v b="$end" -v e="$peak" -v x="$(cat "$base/xcopy.rss")" \
    'BEGIN { printf "peak resident set: engine %.1f MiB, xcopy %.1f MiB; %.2f s\n", e / 1024, x / 1024, b - a }'
done
