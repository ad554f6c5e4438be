#!/usr/bin/env bash
# Hostile trees, end to end: every case of the table below is built afresh
# for every mode and synchronized with `velmar-cli sync --quiet --yes`. After
# each run it checks that
#   - the run ended within the time limit;
#   - nothing outside the recipient changed: a checksum listing of the sender,
#     of a sibling directory (where links point) and of probe paths;
#   - the recipient holds nothing but its old entries and the sender's (no
#     temporary file left behind, nothing written through a link);
#   - every sender file the run should copy was copied (same bytes, same
#     mtime) or reported (exit status 3, or an error message);
#   - every recipient file is its old content or the sender's, never a mix.
#
#   hostile_trees.sh VELMAR_CLI         the table, quick (for CTest)
#   HOSTILE_LONG=1 hostile_trees.sh ... also copies a sparse file of 5 GiB
#   HOSTILE_CASES="names fifo" ...      only these cases
set -uo pipefail

cli=$(realpath "${1:?usage: hostile_trees.sh VELMAR_CLI}")
limit=${HOSTILE_TIMEOUT:-30}
long=${HOSTILE_LONG:-0}
modes=(datetime filesize copyall delete-copyall)

work=$(mktemp -d /tmp/velmar-hostile.XXXXXX)
chmod 755 "$work"
mounts=()
outside=()  # probe paths outside the trees, removed should a run create them
cleanup() {
  local m
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null; done
  for m in "${outside[@]}"; do rm -rf "$m"; done
  chmod -R u+rwx "$work" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

export LANG=C LC_ALL=C
unset LANGUAGE TMP TMPDIR
is_root=0
[[ $(id -u) -eq 0 ]] && is_root=1
nobody=65534

# ---------------------------------------------------------------- helpers

# A checksum listing of everything below $1: type, mode, size, mtime, link
# target of every entry, and the sha256 of every regular file under 64 MiB
# (larger ones are told apart by size, mtime and inode).
listing() {
  local dir=$1
  if [[ ! -e $dir && ! -L $dir ]]; then echo "(absent)"; return; fi
  (cd "$dir" 2>/dev/null || exit 0
   find . -printf '%y %m %s %T@ %i %p -> %l\n' 2>/dev/null | LC_ALL=C sort
   find . -type f -size -64M -print0 2>/dev/null | LC_ALL=C sort -z | xargs -0r sha256sum 2>/dev/null)
}

# Relative paths of every entry below $1, NUL-separated.
entries() { [[ -d $1 ]] && (cd "$1" && find . -mindepth 1 -printf '%P\0' 2>/dev/null); }

# Relative paths of the regular files below $1 (links not followed).
files() { [[ -d $1 ]] && (cd "$1" && find . -mindepth 1 -type f -printf '%P\0' 2>/dev/null); }

# A digest of one file: its sha256, or for large files size, mtime and inode.
digest() {
  local f=$1 size
  [[ -f $f && ! -L $f ]] || { echo "(not a file)"; return; }
  size=$(stat -c %s "$f")
  if (( size >= 64 * 1024 * 1024 )); then stat -c 'big %s %Y %i' "$f"
  else sha256sum <"$f" | cut -d' ' -f1; fi
}

# A directory path of exactly $2 characters: $1, then "/" and names of "d".
path_of_length() {
  local path=$1 want=$2 room
  while (( ${#path} < want )); do
    room=$(( want - ${#path} - 1 ))
    (( room > 200 )) && room=200
    (( room < 1 )) && { echo "path_of_length: cannot reach $want from ${#path}" >&2; return 1; }
    path+=/$(printf 'd%.0s' $(seq "$room"))
  done
  echo "$path"
}

name_of_length() { printf "${2:-n}%.0s" $(seq "$1"); }

mkfile() {  # mkfile PATH CONTENT [MTIME]
  mkdir -p "$(dirname "$1")"
  printf '%s' "$2" >"$1"
  [[ -n ${3:-} ]] && touch -h -d "$3" "$1"
  return 0
}

make_socket() {
  command -v python3 >/dev/null || return 1
  python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.bind(sys.argv[1])' "$1"
}

# ---------------------------------------------------------------- the cases
# Each case fills $S (sender), $R (recipient) and $X (a sibling directory,
# where links point to), and may set:
#   AS_NOBODY=1      run velmar-cli as an unprivileged user (when we are root)
#   CASE_MODES=...   the modes the case runs in (default: all)
#   PROBES=(...)     paths outside every tree that must not come into being
#   UNREPORTED=...   modes whose failures go unreported by design (why)
#   SKIP=why         the case cannot run here
# Every recipient gets keep.txt, so that its catalog is never empty and the
# comparison pass (not the copy-all offer) runs; case "empty_recipient"
# tests the offer.

case_links() {
  mkfile "$S/plain.txt" "plain"
  ln -s . "$S/loop"                  # a loop through a directory link
  ln -s loop2 "$S/loop1"; ln -s loop1 "$S/loop2"   # a loop of links
  ln -s / "$S/root"                  # a link to /
  ln -s ../x "$S/out"                # a directory outside the tree
  mkfile "$X/secret.txt" "outside"
  ln -s ../x/secret.txt "$S/outfile.txt"   # a file outside the tree
  ln -s nowhere "$S/dangling"
  mkfile "$S/sub/inner.txt" "inner"
  # On the recipient side, links in the way of sender paths: what the sender
  # has under "sub" and "deep" must not be written into $X or /.
  local probe
  probe=velmar-hostile-probe-$$-$RANDOM
  mkfile "$S/through/new.txt" "must not land in x"
  ln -s ../x "$R/through"
  mkfile "$S/rootlink/tmp/$probe/f.txt" "must not land in /tmp"
  ln -s / "$R/rootlink"
  PROBES=("/tmp/$probe" "$X/new.txt")
  outside+=("/tmp/$probe")
}

case_special_files() {
  mkfile "$S/plain.txt" "plain"
  mkfifo "$S/fifo"
  make_socket "$S/socket" || true
  mkdir -p "$S/dir"
  mkfifo "$S/dir/fifo2"
  mkfile "$S/dir/after.txt" "after the fifo"
  # A FIFO in the recipient where the sender has a file: replaced, never opened.
  mkfile "$S/pipe.txt" "sender file"
  mkfifo "$R/pipe.txt"
}

case_permissions_root() {
  mkfile "$S/plain.txt" "plain"
  mkfile "$S/noread/inside.txt" "in a directory without read permission"
  mkfile "$S/noexec/inside.txt" "in a directory without execute permission"
  mkfile "$S/nothing/inside.txt" "in a directory without any permission"
  mkfile "$S/unreadable.txt" "a file without read permission"
  chmod 000 "$S/unreadable.txt"
  chmod 300 "$S/noread"; chmod 600 "$S/noexec"; chmod 000 "$S/nothing"
}

case_permissions_user() {
  case_permissions_root
  if (( ! is_root )); then return; fi
  AS_NOBODY=1
}

case_names() {
  local n
  for n in "with space.txt" "it's \"quoted\".txt" $'new\nline.txt' $'tab\there.txt' \
           "hash#inside.txt" "hash-at-end#" "#start.txt" ".leading-dot" "..two-dots" \
           $'bytes-\xff\xfe-not-utf8.txt' $'\xc4\xd6\xdc-latin1.txt' "percent%s%n.txt" \
           "back\\slash.txt" "star*.txt" "question?.txt" "-dash.txt" " leading-space.txt"; do
    mkfile "$S/$n" "content of $n"
    mkfile "$S/sub dir/$n" "nested $n"
  done
  mkfile "$S/.dot-directory/hidden.txt" "never listed"
  # 255-byte names: the longest a name can be here; the full path exceeds
  # 260 characters, so the file is left out and reported.
  mkfile "$S/$(name_of_length 255 a)" "255-byte name"
  mkdir "$S/$(name_of_length 255 b)"
  # Directory texts of 254, 255 and 256 characters, each holding file "f".
  local dir
  for n in 254 255 256; do
    dir=$(path_of_length "$S/t$n" "$n") || return 1
    mkfile "$dir/f" "directory text $n"
  done
  # Full paths of 259, 260 and 261 characters.
  dir=$(path_of_length "$S/p" 200) || return 1
  for n in 259 260 261; do
    mkfile "$dir/$(name_of_length $(( n - 201 )) "${n: -1}")" "full path $n"
  done
}

case_sizes_and_times() {
  mkfile "$S/zero.bin" ""
  mkfile "$S/before-1970.txt" "old" "1960-06-15 12:00:00"
  mkfile "$S/epoch.txt" "epoch" "@0"
  mkfile "$S/after-2100.txt" "future" "2150-06-15 12:00:00"
  mkfile "$S/far-future.txt" "far future" "2400-01-01 00:00:00"
  mkfile "$S/max-32.bin" "" ; truncate -s 4294967295 "$S/max-32.bin"   # sparse, 4 GiB - 1
  # Equal times, different sizes: nothing is copied, in every compare mode.
  mkfile "$S/same-time.txt" "sender, longer text" "2020-01-01 10:00:00"
  mkfile "$R/same-time.txt" "recipient" "2020-01-01 10:00:00"
  # A sparse file of more than 4 GiB: the recipient has the same time and
  # size, so a compare run copies nothing (HOSTILE_LONG=1 copies it too).
  truncate -s 5G "$S/huge.bin"; touch -d "2021-01-01 00:00:00" "$S/huge.bin"
  truncate -s 5G "$R/huge.bin"; touch -d "2021-01-01 00:00:00" "$R/huge.bin"
  truncate -s 4294967295 "$R/max-32.bin"; touch -r "$S/max-32.bin" "$R/max-32.bin"
  if (( ! long )); then CASE_MODES="datetime filesize"; fi
}

case_empty_recipient() {
  mkfile "$S/a.txt" "a"
  mkfile "$S/sub/b.txt" "b"
  mkfile "$S/sub/deeper/c.txt" "c"
  mkdir -p "$S/empty-dir"
  rm -f "$R/keep.txt"
}

case_full_recipient() {
  if (( ! is_root )); then SKIP="mounting a tmpfs needs root"; return; fi
  if ! mount -t tmpfs -o size=2m,mode=755 velmar-hostile "$R" 2>/dev/null; then
    SKIP="mount -t tmpfs is not allowed here"; return
  fi
  mounts+=("$R")
  head -c 300000 /dev/urandom >"$R/data.bin"; touch -d "2000-01-01" "$R/data.bin"
  mkfile "$R/keep.txt" "keep"
  mkfile "$S/small.txt" "small, fits"
  head -c 3000000 /dev/urandom >"$S/data.bin"      # newer, does not fit
  head -c 3000000 /dev/urandom >"$S/big-new.bin"   # new, does not fit
  UNREPORTED="delete-copyall: xcopy runs in the background and its exit status is not read"
}

case_full_catalog_directory() {
  if (( ! is_root )); then SKIP="mounting a tmpfs needs root"; return; fi
  if ! mount -t tmpfs -o size=64k,mode=777 velmar-hostile "$TEMP" 2>/dev/null; then
    SKIP="mount -t tmpfs is not allowed here"; return
  fi
  mounts+=("$TEMP")
  head -c 60000 /dev/zero >"$TEMP/filler" 2>/dev/null
  local i
  for i in $(seq 400); do mkfile "$S/file-$i.txt" "$i"; done
  CASE_MODES="datetime filesize copyall"
}

all_cases=(links special_files permissions_root permissions_user names sizes_and_times
           empty_recipient full_recipient full_catalog_directory)
cases=(${HOSTILE_CASES:-${all_cases[@]}})

# ---------------------------------------------------------------- one run

failures=0
table=()

run_case() {
  local name=$1 mode=$2
  local base=$work/$name.$mode
  S=$base/s R=$base/r X=$base/x TEMP=$base/tmp
  AS_NOBODY=0 CASE_MODES="" PROBES=() UNREPORTED="" SKIP=""
  mkdir -p "$S" "$R" "$X" "$TEMP"
  export TEMP
  mkfile "$R/keep.txt" "recipient only"
  "case_$name" || SKIP="could not build the tree"
  if [[ -n $SKIP ]]; then
    table+=("$(printf '%-24s %-15s %-6s %-6s SKIP: %s' "$name" "$mode" - - "$SKIP")")
    return
  fi
  if [[ -n $CASE_MODES && " $CASE_MODES " != *" $mode "* ]]; then
    table+=("$(printf '%-24s %-15s %-6s %-6s skipped in this mode (HOSTILE_LONG=1 runs it)' "$name" "$mode" - -)")
    return
  fi

  printf 'Sender=%s\nRecipient=%s\n' "$S" "$R" >"$base/setup.def"

  # What the run must not change, and what it may.
  local before_sender before_sibling before_probes
  before_sender=$(listing "$S"); before_sibling=$(listing "$X")
  before_probes=$(for p in "${PROBES[@]}"; do listing "$p"; done)
  declare -A old_recipient=() in_sender=()
  local p
  while IFS= read -r -d '' p; do old_recipient[$p]=$(digest "$R/$p"); done < <(entries "$R")
  while IFS= read -r -d '' p; do in_sender[$p]=1; done < <(entries "$S")

  local -a run=("$cli" --setup "$base/setup.def" sync Sender Recipient --mode "$mode" --quiet --yes)
  if (( AS_NOBODY )); then
    chown -R "$nobody:$nobody" "$base"
    run=(setpriv --reuid=$nobody --regid=$nobody --clear-groups -- "${run[@]}")
  fi
  local started ended status
  started=$(date +%s.%N)
  (cd "$base" && timeout -k 5 "$limit" "${run[@]}" </dev/null >"$base/output.txt" 2>&1)
  status=$?
  ended=$(date +%s.%N)
  stop_leftovers "$base"
  local seconds
  seconds=$(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.2f", b - a }')

  local -a faults=()
  (( status == 124 || status == 137 )) && faults+=("no end within ${limit}s")
  (( status == 2 )) && faults+=("arguments refused: $(head -c 200 "$base/output.txt")")
  (( status > 3 && status != 124 && status != 137 )) && faults+=("exit status $status (crash?)")
  [[ $(listing "$S") == "$before_sender" ]] || faults+=("the sender changed")
  [[ $(listing "$X") == "$before_sibling" ]] || faults+=("the sibling directory changed")
  [[ $(for p in "${PROBES[@]}"; do listing "$p"; done) == "$before_probes" ]] ||
    faults+=("something was written outside the trees: ${PROBES[*]}")

  local reported=0
  (( status == 3 )) && reported=1
  grep -q 'ErrorMessage' "$base/output.txt" && reported=1

  # Nothing in the recipient but its old entries and the sender's.
  while IFS= read -r -d '' p; do
    [[ -n ${old_recipient[$p]+x} || -n ${in_sender[$p]+x} ]] && continue
    faults+=("stray entry in the recipient: $(printf '%q' "$p")")
  done < <(entries "$R")

  # Recipient-only files stay as they were (the deletion mode empties it).
  if [[ $mode != delete-copyall ]]; then
    for p in "${!old_recipient[@]}"; do
      [[ -n ${in_sender[$p]+x} ]] && continue
      [[ $(digest "$R/$p") == "${old_recipient[$p]}" ]] || faults+=("recipient file changed: $(printf '%q' "$p")")
    done
  fi

  # Every sender file: copied, or old content where the mode keeps it, or reported.
  local missing=0 first_missing="" s r now
  while IFS= read -r -d '' p; do
    s=$S/$p r=$R/$p
    # Dot-directories are never listed by the comparison modes.
    if [[ $mode != delete-copyall && /$p == */.*/* ]]; then continue; fi
    now=$(digest "$r")
    if [[ $now == "$(digest "$s")" && $(stat -c %Y "$s") == $(stat -c %Y "$r" 2>/dev/null) ]]; then
      continue  # copied, time kept
    fi
    if [[ -n ${old_recipient[$p]+x} ]]; then
      if [[ $now != "${old_recipient[$p]}" ]]; then
        faults+=("neither old nor new content: $(printf '%q' "$p")")
        continue
      fi
      # The compare modes keep a recipient file that is not older.
      if [[ $mode == datetime || $mode == filesize ]]; then continue; fi
    fi
    (( missing++ ))
    [[ -z $first_missing ]] && first_missing=$p
  done < <(files "$S")
  if (( missing > 0 && ! reported )); then
    if [[ -n $UNREPORTED && $UNREPORTED == "$mode:"* ]]; then
      :
    else
      faults+=("$missing file(s) neither copied nor reported, first $(printf '%q' "$first_missing")")
    fi
  fi

  local outcome
  if (( ${#faults[@]} == 0 )); then
    outcome="ok"
    (( missing > 0 )) && outcome+=", $missing not copied$( ((reported)) && echo ' and reported' || echo " (unreported: ${UNREPORTED#*: })")"
  else
    outcome="FAIL: $(IFS=';'; echo "${faults[*]}")"
    (( failures++ ))
    echo "---- $name / $mode: output of velmar-cli (exit $status):"
    head -c 3000 "$base/output.txt"; echo
  fi
  table+=("$(printf '%-24s %-15s %-6s %-6s %s' "$name" "$mode" "$status" "$seconds" "$outcome")")
}

# Background copy programs of a run that was stopped by the time limit live
# in sessions of their own; stop those that work on this run's trees.
stop_leftovers() {
  local base=$1 pid args
  while read -r pid args; do
    [[ $args == *"$base"* && $pid != "$$" ]] && kill -9 "$pid" 2>/dev/null
  done < <(ps -eo pid=,args= 2>/dev/null)
  return 0
}

for name in "${cases[@]}"; do
  for mode in "${modes[@]}"; do
    run_case "$name" "$mode"
  done
done

printf '%-24s %-15s %-6s %-6s %s\n' case mode exit secs outcome
printf '%s\n' "${table[@]}"
if (( failures )); then
  echo "hostile trees: $failures run(s) failed"
  exit 1
fi
echo "hostile trees: all runs passed"
