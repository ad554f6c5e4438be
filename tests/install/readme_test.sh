#!/usr/bin/env bash
# The README's commands as a reader types them. Every indented block of the
# README whose first line begins with "$ " is a transcript: its "$ " lines
# (with the lines of a here-document) are run, one block in one shell, and
# what they print must be the block's other lines. They run in a scratch
# copy of the clone's layout (build/ is BUILD_DIR, scripts/ the project's),
# with HOME holding Documents and Backup made from the example trees, and
# TMPDIR in the scratch directory (the README's /tmp stands for it). The set-up
# commands of the first screen (apt-get, git clone, make run, make test) are
# not run here: they need root, the network or are this build itself;
# tests/install/bare_run_check.sh runs make run.
#
#   tests/install/readme_test.sh README BUILD_DIR
set -uo pipefail

readme=$(realpath "${1:?usage: readme_test.sh README BUILD_DIR}")
build=$(cd "${2:?usage: readme_test.sh README BUILD_DIR}" && pwd)
source_dir=$(dirname "$readme")
work=$(mktemp -d /tmp/velmar-readme.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The blocks, each into a file of its own: block-N.txt, the lines without
# their four spaces of indentation.
python3 - "$readme" "$work" <<'PY'
import sys
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
blocks, current = [], None
for line in lines:
    if line.startswith("    ") or (current is not None and line == ""):
        if current is None:
            current = []
        current.append(line[4:])
    else:
        if current is not None:
            blocks.append(current)
        current = None
if current is not None:
    blocks.append(current)
n = 0
for block in blocks:
    while block and block[-1] == "":
        block.pop()
    if block and block[0].startswith("$ "):
        n += 1
        open(f"{sys.argv[2]}/block-{n}.txt", "w", encoding="utf-8").write("\n".join(block) + "\n")
print(n)
PY

# Splits a block into the commands it runs and the output it shows.
split_block() {
  awk -v commands="$2" -v expected="$3" '
    heredoc != "" { print > commands; if ($0 == heredoc) heredoc = ""; next }
    /^\$ / {
      line = substr($0, 3); print line > commands
      if (match(line, /<<-?'"'"'?[A-Za-z_]+'"'"'?/)) {
        heredoc = substr(line, RSTART, RLENGTH); gsub(/[<\x27-]/, "", heredoc)
      }
      next
    }
    { print > expected }' "$1"
}

# The reader's world: a clone with its build, two folders of their own.
clone=$work/clone home=$work/home tmp=$work/tmp
mkdir -p "$clone" "$home" "$tmp"
ln -s "$build" "$clone/build"
ln -s "$source_dir/scripts" "$clone/scripts"
"$source_dir/scripts/make-example.sh" "$work/example" >/dev/null
mv "$work/example/Work" "$home/Documents"
mv "$work/example/Stick" "$home/Backup"

# Times of a run differ from run to run.
normalize() { sed -E 's/ in [0-9]+\.[0-9] s(, [0-9.]+ [KMGT]?i?B)?(, [0-9.]+ [KMGT]?i?B\/s)?\./ in N s\1./; s#/tmp/velmar-demo#TMPDIR/velmar-demo#g'; }

failures=0 blocks=0
for block in "$work"/block-*.txt; do
  [[ -e $block ]] || continue
  blocks=$((blocks + 1))
  split_block "$block" "$work/commands" "$work/expected"
  : >>"$work/expected"
  echo "--- $(head -n 1 "$block")"
  # A transcript changes nothing outside its scratch world.
  if grep -Eq '(^|[;&|] *)(sudo|apt|apt-get|dpkg|make)( |$)' "$work/commands"; then
    echo "readme_test: a transcript that would change the system is not run"
    failures=$((failures + 1))
    continue
  fi
  (cd "$clone" && env -i PATH=/usr/bin:/bin HOME="$home" USER=reader LANG=C.UTF-8 \
     TMPDIR="$tmp" XDG_STATE_HOME="$work/state" bash "$work/commands") >"$work/actual" 2>&1
  sed "s#$tmp/velmar-demo#/tmp/velmar-demo#g" "$work/actual" | normalize >"$work/actual.n"
  normalize <"$work/expected" >"$work/expected.n"
  if diff -u "$work/expected.n" "$work/actual.n"; then
    echo "as the README shows it ($(wc -l <"$work/commands") command lines)"
  else
    failures=$((failures + 1))
  fi
  rm -f "$work/commands" "$work/expected"
done
echo "readme_test: $blocks transcripts, $failures differ"
((blocks > 0 && failures == 0))
