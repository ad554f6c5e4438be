#!/usr/bin/env bash
# Every entry of a real tree is accounted for. Copies TREE (read only; by
# default /usr/share) into a scratch recipient under /tmp with each mode of
# `velmar-cli sync --quiet --yes`, then compares sender and recipient with
# `rsync -rcn --itemize-changes --copy-links`. Each difference must be named
# by the run: a left-out line on standard error for the entry or a directory
# above it, or a failure the run reported (a line on standard error naming
# the path, or the closing message's first file). Prints the counts; exit 1
# when any difference is unnamed.
#
#   tests/left_out/real_tree_check.sh VELMAR_CLI [TREE] [RUN...]
#
# RUNs: datetime filesize copyall (a recipient with one file of its own, so
# that the catalogs decide), datetime-empty (an empty recipient: the copy-all
# offer, answered OK) and delete-copyall; all five by default.
set -uo pipefail

cli=$(realpath "${1:?usage: tests/left_out/real_tree_check.sh VELMAR_CLI [TREE] [RUN...]}")
tree=$(realpath "${2:-/usr/share}")
shift $(( $# >= 2 ? 2 : 1 ))
runs=("$@")
(( ${#runs[@]} )) || runs=(datetime filesize copyall datetime-empty delete-copyall)
[[ -x $cli ]] || { echo "no $cli; build first" >&2; exit 2; }
[[ -d $tree ]] || { echo "no directory $tree" >&2; exit 2; }
command -v rsync >/dev/null || { echo "rsync is missing (scripts/install-deps.sh)" >&2; exit 2; }

work=$(mktemp -d /tmp/velmar-real-tree.XXXXXX)
trap 'rm -rf "$work"' EXIT
export LANG=C LC_ALL=C TEMP=$work/temp XDG_STATE_HOME=$work/state
unset LANGUAGE TMP
mkdir -p "$TEMP"
recipient=$work/recipient
printf 'Sender=%s\nRecipient=%s\n' "$tree" "$recipient" > "$work/setup.def"

echo "tree $tree: $(find "$tree" -type f 2>/dev/null | wc -l) files," \
     "$(find "$tree" -type d 2>/dev/null | wc -l) directories," \
     "$(find "$tree" -type l 2>/dev/null | wc -l) links, $(du -sh "$tree" 2>/dev/null | cut -f1)"

# Reads the run's standard error and output, and rsync's itemized changes and
# errors; prints the counts and one line per unnamed difference (the first 20).
account() {
  awk -v tree="$tree/" -v recipient="$recipient/" -v run="$1" '
    # Left-out and per-file lines name a path below the entry; failure
    # lines of a scan name the full path.
    function relative(path) {
      if (index(path, tree) == 1) return substr(path, length(tree) + 1)
      if (index(path, recipient) == 1) return substr(path, length(recipient) + 1)
      if (substr(path, 1, 1) != "/") return path
      return ""
    }
    function kind_of(reason) { return reason }
    FILENAME == ARGV[1] {                      # the run'"'"'s standard error
      if (match($0, /: left out \047.*\047: /)) {
        head = substr($0, RSTART, RLENGTH)
        path = substr(head, 13, length(head) - 15)
        reason = kind_of(substr($0, RSTART + RLENGTH))
        if (relative(path) != "") left[relative(path)] = reason
        lines[reason]++
        next
      }
      # "velmar-cli: cannot copy \047PATH\047: why", or "xcopy32: PATH: why"
      if (match($0, /\047[^\047]+\047/)) {
        path = substr($0, RSTART + 1, RLENGTH - 2)
      } else if ((at = index($0, ": /")) > 0) {
        path = substr($0, at + 2)
        if ((end = index(path, ": ")) > 0) path = substr(path, 1, end - 1)
      } else next
      if (relative(path) != "") failed[relative(path)] = 1
      next
    }
    FILENAME == ARGV[2] {                      # the run'"'"'s standard output
      if (sub(/^(First file|Erste Datei): /, "")) failed[relative($0)] = 1
      next
    }
    FILENAME == ARGV[3] {                      # rsync: itemized changes
      if (match($0, /^skipping non-regular file "/)) {
        path = substr($0, RLENGTH + 1); sub(/"$/, "", path)
      } else if (match($0, /^[<>ch.*][fdLDS][^ ]* /)) {
        path = substr($0, RLENGTH + 1)
      } else next
      diffs[++n] = path
      next
    }
    FILENAME == ARGV[4] {                      # rsync: its errors
      if (match($0, /^symlink has no referent: "/)) {
        path = substr($0, RLENGTH + 1); sub(/"$/, "", path)
        diffs[++n] = relative(path)
      } else if ($0 !~ /^rsync error: some files/) {
        rsync_errors++
        print "  rsync: " $0
      }
    }
    function mark_above(path) {
      while (path ~ /\//) { sub(/\/[^\/]*$/, "", path); above[path] = 1 }
    }
    END {
      # A directory missing because everything in it was named is named too.
      for (q in left) mark_above(q)
      for (q in failed) mark_above(q)
      for (i = 1; i <= n; i++) {
        p = diffs[i]
        is_directory = sub(/\/$/, "", p)
        how = ""
        if (is_directory && (p in above)) how = "a directory above named entries"
        for (q = p; q != "" && how == ""; ) {
          if (q in left) { how = "left out: " left[q]; break }
          if (q in failed) { how = "failed"; break }
          if (q !~ /\//) break
          sub(/\/[^\/]*$/, "", q)
        }
        if (how == "") {
          if (++unnamed <= 20) print "  unnamed: " p
          continue
        }
        by[how]++
      }
      printf "%s: %d differences, %d unnamed", run, n, unnamed
      for (h in by) printf "; %s %d", h, by[h]
      printf "\n%s: left-out lines:", run
      none = 1
      for (r in lines) { printf " %s %d;", r, lines[r]; none = 0 }
      if (none) printf " none"
      printf "\n"
      exit (unnamed > 0 || rsync_errors > 0) ? 1 : 0
    }' "$work/err" "$work/out" "$work/diff" "$work/diff.err"
}

failed_runs=0
for run in "${runs[@]}"; do
  mode=${run%-empty}
  rm -rf "$recipient"
  mkdir -p "$recipient"
  [[ $run == "$mode" && $mode != delete-copyall ]] && echo seed > "$recipient/velmar-check-seed.txt"
  start=$(date +%s%N)
  "$cli" --setup "$work/setup.def" sync Sender Recipient --mode "$mode" --quiet --yes \
    < /dev/null > "$work/out" 2> "$work/err"
  status=$?
  seconds=$(( ($(date +%s%N) - start) / 1000000 ))
  rsync -rcn --itemize-changes --copy-links "$tree/" "$recipient/" > "$work/diff" 2> "$work/diff.err"
  printf '%s: exit %d, %d.%03d s, %d recipient files\n' "$run" "$status" \
    $((seconds / 1000)) $((seconds % 1000)) "$(find "$recipient" -type f | wc -l)"
  account "$run" || failed_runs=$((failed_runs + 1))
done
rm -rf "$recipient"
if (( failed_runs )); then
  echo "FAIL: $failed_runs of ${#runs[@]} runs left a difference unnamed"
  exit 1
fi
echo "every difference named, in all ${#runs[@]} runs"
