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
[[ -n ${HOSTILE_KEEP:-} ]] && trap - EXIT

export LANG=C LC_ALL=C
unset LANGUAGE TMP TMPDIR
is_root=0
[[ $(id -u) -eq 0 ]] && is_root=1
nobody=65534
# As root, the permission cases run under a throw-away identity; without the
# right to take one they cannot show anything.
can_drop=0
(( is_root )) && setpriv --reuid=$nobody --regid=$nobody --clear-groups -- true 2>/dev/null && can_drop=1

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

# A directory path of exactly $2 characters: $1, then "/" and names of "d"
# (at most 200 a name; none shorter than 2, so that any length is reached).
path_of_length() {
  local path=$1 want=$2 room
  (( want - ${#path} == 1 || want < ${#path} )) && { echo "path_of_length: cannot reach $want from ${#path}" >&2; return 1; }
  while (( ${#path} < want )); do
    room=$(( want - ${#path} - 1 ))
    (( room > 200 )) && room=200
    (( want - ${#path} - 1 - room == 1 )) && room=$(( room - 1 ))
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
#   SKIP=why         the case cannot run here
#   SHARED_TMP=dir   run with no TEMP, TMP or XDG_RUNTIME_DIR and TMPDIR=dir
#   AFTER=function   called after the run; each line it prints is a fault
#   RECIPIENT_TEXT=  the recipient's path as setup.def writes it (default $R)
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

# The same links in the way on a recipient without files: the copy-all offer
# hands the work to xcopy.
case_links_empty_recipient() {
  rm -f "$R/keep.txt"
  mkfile "$S/through/new.txt" "must not land in x"
  ln -s ../x "$R/through"
  PROBES=("$X/new.txt")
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

# Locked directories on the recipient side, as an unprivileged user: the
# comparison cannot write into them and says so; the deletion opens them up
# to empty them, without following a link.
case_locked_recipient() {
  local d
  for d in nothing noread noexec nowrite; do
    mkfile "$R/$d/old.txt" "old recipient file" "2001-01-01"
    mkfile "$S/$d/old.txt" "newer sender file"
    mkfile "$S/$d/new.txt" "new sender file"
  done
  ln -s ../x "$R/nothing/out"
  mkfile "$X/kept.txt" "outside"
  chmod 000 "$R/nothing"; chmod 300 "$R/noread"; chmod 600 "$R/noexec"; chmod 500 "$R/nowrite"
  (( is_root )) && AS_NOBODY=1
  return 0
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
  # 259 characters, so the file is left out and reported.
  mkfile "$S/$(name_of_length 255 a)" "255-byte name"
  # Full paths of 259, 260 and 261 characters.
  local dir
  dir=$(path_of_length "$S/p" 200) || return 1
  for n in 259 260 261; do
    mkfile "$dir/$(name_of_length $(( n - 201 )) "${n: -1}")" "full path $n"
  done
}

# Directory texts of 254, 255 and 256 characters, each holding file "f", and
# a directory of a 255-byte name: the last two cannot be listed, so their
# subtrees are left out, the rest is compared, and the run says so.
case_long_directories() {
  mkfile "$S/plain.txt" "plain"
  local n dir
  for n in 254 255 256; do
    dir=$(path_of_length "$S/t$n" "$n") || return 1
    mkfile "$dir/f" "directory text $n"
  done
  mkfile "$S/$(name_of_length 255 b)/f" "in a directory of a 255-byte name"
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
}

case_full_catalog_directory() {
  if (( ! is_root )); then SKIP="mounting a tmpfs needs root"; return; fi
  if ! mount -t tmpfs -o size=64k,mode=777 velmar-hostile "$TEMP" 2>/dev/null; then
    SKIP="mount -t tmpfs is not allowed here"; return
  fi
  mounts+=("$TEMP")
  head -c 60000 /dev/zero >"$TEMP/filler" 2>/dev/null
  local i
  for i in $(seq 400); do printf '%s' "$i" >"$S/file-$i.txt"; done
  CASE_MODES="datetime filesize copyall"
}

# The catalogs have fixed names in a shared temporary directory: a file of
# another user there, or a link to a file of ours, must be refused, never
# written or followed.
case_foreign_catalogs() {
  mkfile "$S/a.txt" "a"
  chmod 1777 "$TEMP"
  mkfile "$X/precious.txt" "a file the link points to"
  ln -s "$X/precious.txt" "$TEMP/liste1.txt"
  mkfile "$TEMP/liste2.txt" "another user's file"
  chown "$nobody:$nobody" "$TEMP/liste2.txt" 2>/dev/null || SKIP="cannot give a file to user $nobody"
  CASE_MODES="datetime filesize copyall"
}

# A directory that cannot be listed makes its catalog incomplete. The run must
# not take what the incomplete catalog lacks for missing files and create
# them over newer recipient files.
case_scan_failure_sender() {
  mkfile "$S/sub/doc.txt" "older sender text" "2001-01-01 00:00:00"
  mkfile "$R/sub/doc.txt" "newer work in the recipient"
  mkfile "$S/new.txt" "new"
  local dir
  dir=$(path_of_length "$S/deep" 256) || return 1
  mkfile "$dir/f" "below a directory text of 256 characters"
}

case_scan_failure_recipient() {
  mkfile "$S/locked/doc.txt" "older sender text" "2001-01-01 00:00:00"
  mkfile "$R/locked/doc.txt" "newer work in the recipient"
  mkfile "$S/new.txt" "new"
  chmod 300 "$R/locked"   # can be written, cannot be listed
  (( is_root )) && AS_NOBODY=1
  return 0
}

# Without TEMP and TMP the catalogs go to a directory of our own below the
# shared TMPDIR: catalogs, a lock file and a directory that another user made
# there first neither block the run nor are touched by it.
case_foreign_shared_tmp() {
  mkfile "$S/a.txt" "a"
  mkfile "$S/sub/b.txt" "b"
  mkfile "$R/sub/b.txt" "newer recipient file"
  touch -d "2001-01-01" "$S/sub/b.txt"
  if (( ! can_drop )); then SKIP="cannot act as user $nobody here (setpriv)"; return; fi
  SHARED_TMP=$base/shared
  mkdir -p "$SHARED_TMP"; chmod 1777 "$SHARED_TMP"
  setpriv --reuid=$nobody --regid=$nobody --clear-groups -- sh -c '
    cd "$1" && echo foreign >liste1.txt && echo foreign >liste2.txt && echo foreign >velmar.lock &&
    mkdir -m 700 velmar-$2 && chmod 644 liste1.txt liste2.txt velmar.lock' - "$SHARED_TMP" $nobody ||
    { SKIP="user $nobody cannot write into $SHARED_TMP"; return; }
  AFTER=after_foreign_shared_tmp
}

after_foreign_shared_tmp() {
  local f
  for f in liste1.txt liste2.txt velmar.lock; do
    [[ $(cat "$SHARED_TMP/$f") == foreign && $(stat -c %U "$SHARED_TMP/$f") != root ]] ||
      echo "another user's $f was touched"
  done
  local own=$SHARED_TMP/velmar-$(id -u)
  [[ -d $own && $(stat -c %a "$own") == 700 ]] || echo "no private catalog directory $own of mode 700"
  [[ ! -e $own/liste1.txt ]] || echo "the catalogs were not deleted"
  (( status == 0 )) || echo "the run was refused or failed (exit $status)"
  [[ $(cat "$R/a.txt" 2>/dev/null) == a ]] || echo "a.txt was not copied"
  return 0
}

# setup.def paths that the reader must cut or glue: what it stores names the
# sibling directory $X, which nobody chose. The run is refused before
# anything is written; $X keeps every file.
case_setup_long_path() {
  mkfile "$S/a.txt" "a"
  mkfile "$X/precious.txt" "in the directory the cut path names"
  RECIPIENT_TEXT=$X$(printf '/%.0s' $(seq $(( 259 - ${#X} ))))named
}

case_setup_equals_path() {
  mkfile "$S/a.txt" "a"
  mkfile "$X/precious.txt" "in the directory the path without its '=' names"
  RECIPIENT_TEXT=$base/=x
}

case_setup_semicolon_path() {
  mkfile "$S/a.txt" "a"
  mkfile "$X/precious.txt" "in the directory the path without ';note=' names"
  RECIPIENT_TEXT="$base/;note=x"
}

# A marker with nothing after it: the reader stores the path without it.
case_setup_trailing_equals() {
  mkfile "$S/a.txt" "a"
  mkfile "$X/precious.txt" "in the directory the path without its last '=' names"
  RECIPIENT_TEXT="$X="
}

case_setup_trailing_note() {
  mkfile "$S/a.txt" "a"
  mkfile "$X/precious.txt" "in the directory the path without ';note=' names"
  RECIPIENT_TEXT="$X;note="
}

# A root-only directory in the recipient (lost+found on an ext4 stick), run as
# a normal user: only its own subtree is left alone; the rest is copied, and
# the run names the directory and its side.
case_unlistable_recipient_dir() {
  mkfile "$S/new.txt" "new"
  mkfile "$S/lost+found/#123" "a sender file where the recipient cannot look"
  mkfile "$R/lost+found/#123" "what the recipient keeps there" "2001-01-01"
  mkfile "$S/sub/b.txt" "b"
  chmod 000 "$R/lost+found"
  (( is_root )) && AS_NOBODY=1
  CASE_MODES="datetime filesize copyall"
  AFTER=after_unlistable_recipient_dir
}

after_unlistable_recipient_dir() {
  (( status == 3 )) || echo "exit $status, not 3"
  [[ $(cat "$R/new.txt" 2>/dev/null) == new && $(cat "$R/sub/b.txt" 2>/dev/null) == b ]] ||
    echo "the rest of the tree was not copied"
  chmod 700 "$R/lost+found"
  [[ $(cat "$R/lost+found/#123") == "what the recipient keeps there" ]] ||
    echo "a file below the unlistable directory changed"
  grep -q "of the recipient could not be read.*" "$base/output.txt" &&
    grep -q "The first: $R/lost+found" "$base/output.txt" || echo "the message names no directory and side"
  return 0
}

# A FAT recipient keeps times to 2 s: a file of an odd second, copied by the
# run, must not count as different on the next run.
case_fat_recipient() {
  if (( ! is_root )); then SKIP="loop mounts need root"; return; fi
  command -v mkfs.vfat >/dev/null || { SKIP="no mkfs.vfat (scripts/install-deps.sh)"; return; }
  truncate -s 16M "$base/fat.img" && mkfs.vfat "$base/fat.img" >/dev/null 2>&1 ||
    { SKIP="mkfs.vfat failed"; return; }
  mount -o loop -t vfat "$base/fat.img" "$R" 2>/dev/null ||
    { SKIP="no vfat driver in this kernel, or no loop mount here"; return; }
  mounts+=("$R")
  mkfile "$R/keep.txt" "recipient only"
  mkfile "$S/odd.txt" "an odd second" "2020-01-01 10:00:01"
  CASE_MODES="datetime"
  AFTER=after_fat_recipient
}

after_fat_recipient() {
  local before after
  before=$(stat -c %i "$R/odd.txt" 2>/dev/null)
  (cd "$base" && "$cli" --setup "$base/setup.def" sync Sender Recipient --batch --verbose \
     </dev/null >"$base/second.txt" 2>&1)
  after=$(stat -c %i "$R/odd.txt" 2>/dev/null)
  [[ -n $before && $before == "$after" ]] || echo "odd.txt was copied again on the second run"
  return 0
}

# Files of the staged copies' name pattern that no run made are the user's:
# the sender's are copied like any other, the recipient's kept.
case_staged_names() {
  mkfile "$S/.velmar-0123456789abcdef.tmp" "a user's file of a staged name"
  mkfile "$S/sub/.velmar-fedcba9876543210.tmp" "another, one level down"
  mkfile "$R/.velmar-00000000000000ab.tmp" "the recipient's own"
  AFTER=after_staged_names
}

after_staged_names() {
  [[ $(cat "$R/.velmar-0123456789abcdef.tmp" 2>/dev/null) == "a user's file of a staged name" ]] ||
    echo "the sender's .velmar-0123456789abcdef.tmp was not copied"
  [[ $(cat "$R/sub/.velmar-fedcba9876543210.tmp" 2>/dev/null) == "another, one level down" ]] ||
    echo "the sender's sub/.velmar-fedcba9876543210.tmp was not copied"
  if [[ $mode != delete-copyall ]]; then
    [[ -e $R/.velmar-00000000000000ab.tmp ]] || echo "the recipient's own staged-looking file went"
  fi
  return 0
}

all_cases=(links links_empty_recipient special_files permissions_root permissions_user locked_recipient
           names long_directories
           sizes_and_times
           empty_recipient full_recipient full_catalog_directory foreign_catalogs
           scan_failure_sender scan_failure_recipient foreign_shared_tmp
           setup_long_path setup_equals_path setup_semicolon_path setup_trailing_equals
           setup_trailing_note unlistable_recipient_dir
           fat_recipient staged_names)
cases=(${HOSTILE_CASES:-${all_cases[@]}})

# ---------------------------------------------------------------- one run

# Fills the associative arrays <name>_hash, <name>_mtime (whole seconds) and
# <name>_size with every entry below $1, by relative path. The hash is the
# sha256 of a regular file under 64 MiB, "big:SIZE:MTIME" for a larger one
# (reading gigabytes would take too long), "type:X" for anything else.
snapshot() {
  local dir=$1
  local -n hash_=$2_hash mtime_=$2_mtime size_=$2_size
  hash_=() mtime_=() size_=()
  [[ -d $dir ]] || return 0
  local p rest type size m line
  local -a small=()
  while IFS= read -r -d '' p && IFS= read -r -d '' rest; do
    type=${rest%% *}; rest=${rest#* }
    size=${rest%% *}; m=${rest#* }; m=${m%% *}
    mtime_[$p]=${m%.*}; size_[$p]=$size
    if [[ $type != f ]]; then hash_[$p]=type:$type
    elif (( size >= 64 * 1024 * 1024 )); then hash_[$p]="big:$size:${m%.*}"
    else hash_[$p]=unreadable; small+=("$p"); fi
  done < <(cd "$dir" && find . -mindepth 1 -printf '%P\0%y %s %T@ %i\0' 2>/dev/null)
  (( ${#small[@]} )) || return 0
  while IFS= read -r -d '' line; do
    hash_[${line:66}]=${line:0:64}
  done < <(cd "$dir" && printf '%s\0' "${small[@]}" | xargs -0 sha256sum -z -- 2>/dev/null)
}

failures=0
table=()

run_case() {
  local name=$1 mode=$2
  local base=$work/$name.$mode
  S=$base/s R=$base/r X=$base/x TEMP=$base/tmp
  AS_NOBODY=0 CASE_MODES="" PROBES=() SKIP="" SHARED_TMP="" AFTER="" RECIPIENT_TEXT=""
  mkdir -p "$S" "$R" "$X" "$TEMP"
  export TEMP
  mkfile "$R/keep.txt" "recipient only"
  "case_$name" || SKIP="could not build the tree"
  (( AS_NOBODY && ! can_drop )) && SKIP="cannot run as user $nobody here (setpriv)"
  if [[ -n $SKIP ]]; then
    table+=("$(printf '%-26s %-15s %-5s %-6s SKIP: %s' "$name" "$mode" - - "$SKIP")")
    return
  fi
  if [[ -n $CASE_MODES && " $CASE_MODES " != *" $mode "* ]]; then
    table+=("$(printf '%-26s %-15s %-5s %-6s not run in this mode%s' "$name" "$mode" - - \
               "$( [[ $name == sizes_and_times ]] && echo ' (HOSTILE_LONG=1 runs it)')")")
    return
  fi

  printf 'Sender=%s\nRecipient=%s\n' "$S" "${RECIPIENT_TEXT:-$R}" >"$base/setup.def"

  # What the run must not change, and what it may.
  local before_sender before_sibling before_probes p
  before_sender=$(listing "$S"); before_sibling=$(listing "$X")
  before_probes=$(for p in "${PROBES[@]}"; do listing "$p"; done)
  local -A old_hash old_mtime old_size snd_hash snd_mtime snd_size new_hash new_mtime new_size
  snapshot "$R" old
  snapshot "$S" snd

  local -a run=("$cli" --setup "$base/setup.def" sync Sender Recipient --mode "$mode" --quiet --yes)
  if (( AS_NOBODY )); then
    chown -R "$nobody:$nobody" "$base"
    run=(setpriv --reuid=$nobody --regid=$nobody --clear-groups -- "${run[@]}")
  fi
  [[ -n $SHARED_TMP ]] && run=(env -u TEMP -u TMP -u XDG_RUNTIME_DIR TMPDIR="$SHARED_TMP" "${run[@]}")
  local started ended status seconds
  started=$(date +%s.%N)
  (cd "$base" && timeout -k 5 "$limit" "${run[@]}" </dev/null >"$base/output.txt" 2>&1)
  status=$?
  ended=$(date +%s.%N)
  stop_leftovers "$base"
  seconds=$(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.2f", b - a }')
  snapshot "$R" new

  local -a faults=()
  (( status == 124 || status == 137 )) && faults+=("no end within ${limit}s")
  (( status == 2 )) && faults+=("arguments refused: $(head -c 200 "$base/output.txt")")
  (( status > 3 && status != 124 && status != 137 )) && faults+=("exit status $status (crash?)")
  [[ $(listing "$S") == "$before_sender" ]] || faults+=("the sender changed")
  [[ $(listing "$X") == "$before_sibling" ]] || faults+=("wrote outside the recipient (sibling directory)")
  [[ $(for p in "${PROBES[@]}"; do listing "$p"; done) == "$before_probes" ]] ||
    faults+=("wrote outside the trees: ${PROBES[*]}")

  if [[ -n $AFTER ]]; then
    local line
    while IFS= read -r line; do faults+=("$line"); done < <("$AFTER")
  fi

  local reported=0
  (( status == 3 || status == 1 )) && reported=1
  grep -q 'ErrorMessage' "$base/output.txt" && reported=1

  # Nothing in the recipient but its old entries and the sender's.
  for p in "${!new_hash[@]}"; do
    [[ -n ${old_hash[$p]+x} || -n ${snd_hash[$p]+x} ]] && continue
    faults+=("stray entry in the recipient: $(printf '%q' "$p")")
  done

  # Recipient-only files stay as they were (the deletion mode empties it).
  if [[ $mode != delete-copyall ]]; then
    for p in "${!old_hash[@]}"; do
      [[ -n ${snd_hash[$p]+x} ]] && continue
      [[ ${new_hash[$p]-gone} == "${old_hash[$p]}" ]] || faults+=("recipient file changed: $(printf '%q' "$p")")
    done
  fi

  # Every sender file: copied (same bytes, same mtime), kept where the mode
  # keeps the recipient's file, or reported.
  local missing=0 first_missing="" copied keeps_old
  for p in "${!snd_hash[@]}"; do
    [[ ${snd_hash[$p]} == type:* ]] && continue
    # Dot-directories are never listed by the comparison modes.
    [[ $mode != delete-copyall && /$p == */.*/* ]] && continue
    copied=0
    [[ ${new_hash[$p]-gone} == "${snd_hash[$p]}" && ${new_mtime[$p]-} == "${snd_mtime[$p]}" ]] && copied=1
    if [[ $mode != delete-copyall && ${old_hash[$p]-type:none} != type:* ]]; then
      # A recipient file of the same name: the old content or the sender's,
      # and the old one where the mode prefers the recipient.
      if (( ! copied )) && [[ ${new_hash[$p]-gone} != "${old_hash[$p]}" ]]; then
        faults+=("neither old nor new content: $(printf '%q' "$p")")
        continue
      fi
      keeps_old=0
      case $mode in
        datetime) (( old_mtime[$p] >= snd_mtime[$p] )) && keeps_old=1 ;;
        filesize) (( old_mtime[$p] == snd_mtime[$p] || snd_size[$p] <= old_size[$p] )) && keeps_old=1 ;;
      esac
      if (( keeps_old )); then
        [[ ${new_hash[$p]-gone} == "${old_hash[$p]}" ]] ||
          faults+=("LOST a recipient file the mode keeps: $(printf '%q' "$p")")
        continue
      fi
    fi
    (( copied )) && continue
    missing=$(( missing + 1 ))
    [[ -z $first_missing ]] && first_missing=$p
  done
  (( missing > 0 && ! reported )) &&
    faults+=("$missing file(s) neither copied nor reported, first $(printf '%q' "$first_missing")")

  local outcome
  if (( ${#faults[@]} == 0 )); then
    outcome="ok"
    (( missing > 0 )) && outcome+=", $missing not copied, reported"
  else
    outcome="FAIL: $(IFS=';'; echo "${faults[*]}")"
    failures=$(( failures + 1 ))
    echo "---- $name / $mode: output of velmar-cli (exit $status):"
    head -c 3000 "$base/output.txt"; echo
  fi
  table+=("$(printf '%-26s %-15s %-5s %-6s %s' "$name" "$mode" "$status" "$seconds" "$outcome")")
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

printf '%-26s %-15s %-5s %-6s %s\n' case mode exit secs outcome
printf '%s\n' "${table[@]}"
if (( failures )); then
  echo "hostile trees: $failures run(s) failed"
  exit 1
fi
echo "hostile trees: all runs passed"
