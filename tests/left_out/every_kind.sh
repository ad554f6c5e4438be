#!/usr/bin/env bash
# A small tree with one entry of every kind a run leaves out, beside files
# that are copied, put through real_tree_check.sh (beside this script): every
# difference between sender and recipient must be named by the run, and in the
# modes whose catalogs decide, each kind must be named by its own text.
#
#   every_kind.sh VELMAR_CLI REAL_TREE_CHECK
set -uo pipefail

cli=$(realpath "${1:?usage: every_kind.sh VELMAR_CLI REAL_TREE_CHECK}")
check=$(realpath "${2:?usage: every_kind.sh VELMAR_CLI REAL_TREE_CHECK}")
work=$(mktemp -d /tmp/velmar-every-kind.XXXXXX)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
outside=$work/outside

mkdir -p "$tree/docs/deep" "$tree/.config/app" "$tree/empty/deeper" "$outside"
echo a > "$tree/a.txt"
echo d > "$tree/docs/d.txt"
echo deep > "$tree/docs/deep/e.txt"
echo c > "$tree/.config/app/settings"
echo hidden > "$tree/.hidden-file"
echo o > "$outside/o.txt"
ln -s docs "$tree/docs-link"
ln -s "$outside" "$tree/away"
ln -s ../a.txt "$tree/docs/a-link.txt"
ln -s missing "$tree/dangling"
mkfifo "$tree/fifo"
expected=("a link to a directory" "a dangling link" "a special file (FIFO)"
          "a directory whose name begins with a dot" "a directory without files to record"
          "a path of more than 259 characters")
if perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Local => $ARGV[0], Listen => 1) or exit 1' \
     "$tree/socket" 2>/dev/null; then
  expected+=("a special file (socket)")
else
  echo "skipped: no socket (perl's IO::Socket::UNIX could not make one)"
fi
if mknod "$tree/null" c 1 3 2>/dev/null; then
  expected+=("a special file (device)")
else
  echo "skipped: no device node (mknod needs root)"
fi
# Full paths of 259 characters (recorded and copied) and of 261 (too long for
# a record: left out in the modes whose catalogs decide, copied by xcopy).
for length in 259 261; do
  name_length=$(( length - ${#tree} - 1 - 5 ))
  mkdir -p "$tree/long"
  name=$(printf '%*s' "$name_length" '' | tr ' ' 'n')
  echo "$length" > "$tree/long/$name"
done
echo "skipped: no name over 255 bytes (ext4 and tmpfs refuse one; no vfat or exfat driver here)"

output=$("$check" "$cli" "$tree")
status=$?
echo "$output"
(( status == 0 )) || { echo "FAIL: a difference was not named"; exit 1; }
# The copy program takes dot directories, empty directories and long paths
# along; links and special files it names as the scan does.
for run in datetime filesize copyall datetime-empty delete-copyall; do
  lines=$(grep "^$run: left-out lines:" <<< "$output")
  for kind in "${expected[@]}"; do
    case $run:$kind in
      *-empty:a\ directory*|delete-copyall:a\ directory*|*-empty:a\ path*|delete-copyall:a\ path*)
        continue ;;
    esac
    grep -qF " $kind " <<< "$lines" || { echo "FAIL: $run did not name $kind"; exit 1; }
  done
done
echo "every kind named"
