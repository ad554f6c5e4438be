#!/usr/bin/env bash
# Makes the example trees the README's console examples use: DIR/Work (the
# sender), DIR/Stick (an older copy of it) and DIR/setup.def naming both, with
# a guard entry for Stick. Run again, it starts afresh. Prints DIR.
#
#   scripts/make-example.sh [DIR]      (default /tmp/velmar-demo, or $TMPDIR/velmar-demo)
set -euo pipefail

dir=${1:-${TMPDIR:-/tmp}/velmar-demo}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
rm -rf "$dir/Work" "$dir/Stick" "$dir/setup.def"
mkdir -p "$dir/Work/docs" "$dir/Stick/docs"

# todo.txt is newer on the stick, notes.txt is new at work, docs/plan.txt
# is newer at work: one keep, one create, one overwrite.
printf 'buy milk\n' >"$dir/Work/todo.txt"
printf 'buy tea\n\n' >"$dir/Stick/todo.txt"
printf 'notes\n' >"$dir/Work/notes.txt"
printf 'plan v2\n' >"$dir/Work/docs/plan.txt"
printf 'plan v1\n' >"$dir/Stick/docs/plan.txt"
touch -d '2024-04-01 08:00:00' "$dir/Work/todo.txt"
touch -d '2024-05-01 08:00:00' "$dir/Stick/todo.txt"
touch -d '2024-06-01 10:00:00' "$dir/Work/notes.txt"
touch -d '2024-03-12 10:15:00' "$dir/Work/docs/plan.txt"
touch -d '2024-03-01 09:00:00' "$dir/Stick/docs/plan.txt"

cat >"$dir/setup.def" <<DEF
Work=$dir/Work
Stick=$dir/Stick
ExStick=$dir/Stick/IN-USE;The stick is in use by the backup
DEF
echo "$dir"
