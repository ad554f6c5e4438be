#!/usr/bin/env bash
# The bash completion of velmar-cli, as an interactive shell runs it: verbs,
# options, modes and entry names (with --setup FILE on the line, and names
# with a space).
#
#   tests/install/completion_test.sh VELMAR_CLI COMPLETION_FILE
set -uo pipefail

cli=${1:?usage: completion_test.sh VELMAR_CLI COMPLETION_FILE}
completion=${2:?usage: completion_test.sh VELMAR_CLI COMPLETION_FILE}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/a" "$work/b" "$work/bin"
ln -s "$cli" "$work/bin/velmar-cli"
cat >"$work/setup.def" <<SETUP
Sender=$work/a
Second=$work/b
ExSecond=$work/b/IN-USE;in use
Disk(2)&Co=$work/b
SETUP

# Completes the words of LINE (the cursor at its end) in a fresh interactive
# shell that has sourced the completion; prints the candidates, one a line.
complete_line() {
  PATH="$work/bin:$PATH" LINE="$1" COMPLETION="$completion" HOME="$work" \
    bash --norc --noprofile -i 2>/dev/null <<'SHELL'
source "$COMPLETION"
read -ra COMP_WORDS <<<"$LINE"
[[ $LINE == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$LINE COMP_POINT=${#LINE}
spec=$(complete -p velmar-cli)
${spec//* -F /}
IFS=, ; echo "=${COMPREPLY[*]}="
SHELL
}

failures=0
check() {
  local line=$1 want=$2 got
  got=$(complete_line "$line" | sed -n 's/^=\(.*\)=$/\1/p')
  if [[ $got == "$want" ]]; then
    echo "ok: '$line' -> $want"
  else
    echo "FAIL: '$line' -> '$got', want '$want'"
    failures=$((failures + 1))
  fi
}

check "velmar-cli " "list,catalog,sync,watch,verify,versions,serve"
check "velmar-cli s" "sync,serve"
check "velmar-cli --v" "--version"
check "velmar-cli --setup $work/setup.def sync " 'Sender,Second,Disk\(2\)\&Co'
check "velmar-cli --setup=$work/setup.def sync Sender Sec" "Second"
check "velmar-cli --setup $work/setup.def catalog D" 'Disk\(2\)\&Co'
check "velmar-cli --setup $work/setup.def sync Sender Second " ""
check "velmar-cli sync --mode d" "datetime,delete-copyall"
check "velmar-cli catalog --no" "--no-subdirs"
# Each option once, though the help names --quiet again under --batch.
check "velmar-cli sync Sender Second --q" "--quiet"
check "velmar-cli --setup $work/setup.def watch --settle 2 Sender " 'Sender,Second,Disk\(2\)\&Co'
check "velmar-cli watch Sender Second --se" "--settle"
check "velmar-cli watch Sender Second --ba" "--batch"
# Every option the help names for sync is offered.
want=$(LC_ALL=C "$cli" --help | awk '/^  velmar-cli sync/ {s = 1; next} /^  velmar-cli/ {s = 0}
  s && /^ +-/ {for (i = 1; i <= NF; i++) {w = $i; more = w ~ /,$/; sub(/,$/, "", w); if (w ~ /^--?[a-z][a-z-]*$/) print w; if (!more) break}}' |
  sort -u | paste -sd, -)
got=$(complete_line "velmar-cli sync -" | sed -n 's/^=\(.*\)=$/\1/p' | tr , '\n' | grep -vx -- --help | sort | paste -sd, -)
if [[ -n $want && $got == "$want" ]]; then
  echo "ok: 'velmar-cli sync -' offers $got"
else
  echo "FAIL: 'velmar-cli sync -' offers '$got', the help names '$want'"
  failures=$((failures + 1))
fi
# A word that begins with / is a directory's path, as rsync takes it.
mkdir -p "$work/trees/alpha" "$work/trees/beta"
touch "$work/trees/file"
check "velmar-cli sync $work/trees/" "$work/trees/alpha,$work/trees/beta"
check "velmar-cli sync Sender $work/trees/b" "$work/trees/beta"
check "velmar-cli sync Sender Second --log-file $work/trees/f" "$work/trees/file"
# Without a setup file at hand the entry names stay empty, quietly.
check "velmar-cli --setup $work/none.def sync " ""

((failures == 0)) || { echo "$failures completion checks failed"; exit 1; }
