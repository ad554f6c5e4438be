#!/usr/bin/env bash
# Makes a demo folder BUILD_DIR/demo: a setup.def with a few entries (and one
# guard entry) and two small sample trees, a sender and a recipient that is
# behind it. Prints the folder's path. Run again, it starts afresh.
#
#   scripts/make-demo.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: scripts/make-demo.sh BUILD_DIR}
mkdir -p "$build"
demo=$(cd "$build" && pwd)/demo
rm -rf "$demo"
mkdir -p "$demo"

# The sender: a small project.
mkdir -p "$demo/sender/docs" "$demo/sender/src" "$demo/sender/.cache"
printf 'Velmar demo\n===========\nA small tree to synchronize.\n' > "$demo/sender/README.txt"
printf 'Meeting on Monday, 9:00.\n' > "$demo/sender/docs/notes.txt"
printf 'Chapter 1\n\nIt was a dark and stormy night.\n' > "$demo/sender/docs/book.txt"
printf 'int main() { return 0; }\n' > "$demo/sender/src/main.cpp"
printf 'all:\n\tc++ -o demo main.cpp\n' > "$demo/sender/src/Makefile"
printf 'editor settings\n' > "$demo/sender/.editorconfig"
printf 'never catalogued: dot-directories are skipped\n' > "$demo/sender/.cache/skipped"
touch -d '2024-05-17 09:05:03' "$demo/sender/README.txt" "$demo/sender/src/main.cpp"
touch -d '2024-06-02 18:30:00' "$demo/sender/docs/notes.txt" "$demo/sender/docs/book.txt"

# The recipient: an older copy. One file is missing, one is out of date,
# one exists only here.
mkdir -p "$demo/recipient/docs" "$demo/recipient/src"
cp -p "$demo/sender/README.txt" "$demo/recipient/README.txt"
cp -p "$demo/sender/src/main.cpp" "$demo/recipient/src/main.cpp"
printf 'Meeting on Friday.\n' > "$demo/recipient/docs/notes.txt"
touch -d '2001-01-01 12:00' "$demo/recipient/docs/notes.txt"
printf 'only on the recipient side\n' > "$demo/recipient/docs/old-draft.txt"

mkdir -p "$demo/empty"

# Notes of listed entries are read and dropped; a guard entry's note is what
# the guard shows. While demo/recipient.lock exists, no run with Recipient starts.
cat > "$demo/setup.def" <<DEF
;Velmar demo setup: name=path;note
Sender=$demo/sender;the demo project
Recipient=$demo/recipient;an older copy of it
EmptyFolder=$demo/empty;nothing in here yet
ExRecipient=$demo/recipient.lock;The recipient is locked: remove recipient.lock first.
DEF

echo "$demo"
