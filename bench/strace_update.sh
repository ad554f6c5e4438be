#!/usr/bin/env bash
# The system calls of one 100,000-file update (10% newer, 10% missing), by
# `strace -f -c`, and the peak resident set of a run without strace, for each
# velmar-cli given, on the same restored recipient.
#
#   bench/strace_update.sh VELMAR_CLI...     FILES=10000 for a smaller tree
set -euo pipefail
files=${FILES:-100000}
here=$(cd "$(dirname "$0")" && pwd)
command -v strace >/dev/null || { echo "strace is needed" >&2; exit 1; }
base=$(mktemp -d "${BENCH_DIR:-/tmp}/velmar-strace.XXXXXX")
trap 'rm -rf "$base"' EXIT
S=$base/sender R=$base/recipient P=$base/pristine
mkdir -p "$base/temp"
export TEMP=$base/temp LANG=C LC_ALL=C XDG_STATE_HOME=$base/state
python3 "$here/make_tree.py" "$S" small "$files"
cp -a "$S" "$P"
python3 "$here/make_tree.py" "$P" update "$files"
printf 'Sender=%s\nRecipient=%s\n' "$S" "$R" >"$base/setup.def"
for cli in "$@"; do
  rm -rf "$R"
  cp -a "$P" "$R"
  strace -f -c -o "$base/strace.txt" "$cli" --setup "$base/setup.def" sync Sender Recipient \
    --quiet >/dev/null
  # The content check: the recipient now holds the sender's files, byte for byte.
  diff -r "$S" "$R" >/dev/null || { echo "$cli left the recipient unlike the sender" >&2; exit 1; }
  echo "== $cli"
  head -n 20 "$base/strace.txt"
  tail -n 1 "$base/strace.txt"
  # Once more without strace, for the peak resident set.
  rm -rf "$R"
  cp -a "$P" "$R"
  /usr/bin/time -f "peak resident set %M KiB, %e s" "$cli" --setup "$base/setup.def" sync Sender \
    Recipient --quiet 2>&1 >/dev/null | tail -n 1
done
