#!/usr/bin/env bash
# Velmar beside its peers on the same generated trees, in one run. Every tool
# runs RUNS times, the tools' runs interleaved (each round starting with the
# next tool), so that a round's ratios compare runs made under the same load.
# The recipient is restored before every run and checked after it against
# what the run must leave (names, bytes and last-write times: the sender's
# file where the sender's is newer or the recipient has none, the
# recipient's own where it is newer or the sender has none), both outside
# the timing; a failed check stops the benchmark. Prints each tool's times,
# CPU (user and system, children included) and peak resident set (GNU time's
# %M, the largest single process), the ratios of ours to every peer (of the
# medians, and round by round with their spread) and at the end one table in
# markdown of all of them.
#
# SHAPE chooses the trees of bench/make_tree.py: `hard` (the default: six
# levels of long UTF-8 names with blanks, times spread over years, a few files
# of 64 KiB to 4 MiB; the update's recipient holds 10% older and 5% newer
# copies with other bytes, lacks 10% of the files and whole subtrees, and has
# files and directories of its own), `easy` (1 to 8 KB, 100 to a directory,
# 10% a day older with the sender's bytes, 10% missing) or `wide` (the easy
# update in directories of 1,000).
#
#   bench/copy_bench.sh BUILD_DIR [SCENARIO...]
#     update   sync --quiet of UPDATE files (default 100000; a list such as
#              "10000 100000" runs each), the recipient of SHAPE, against
#              `rsync -rt --update` and
#              `rclone copy --update --transfers 8 --checkers 16`, both of
#              which keep a recipient's newer file as ours does
#     nothing  the same over NOTHING files (default 100000), the recipient
#              equal to the sender; checks that nobody wrote into it
#     catalog  `velmar-cli catalog` of CATALOG files (default "10000 100000")
#              against `find DIR -printf '%p %s %T@\n' > FILE`
#     first    first copy of SMALL files (default "10000 100000") into an
#              empty recipient, the copy-all offer answered OK (sync --quiet
#              --yes), against `cp -a`, `cp -a; sync` and
#              `rclone copy --transfers 8`
#     large    LARGE files (default 20) of 100 MB over full-size older copies
#              with other bytes: sync --quiet against `rsync -rt --update`,
#              `cp -a; sync`, `dd conv=fsync` of 8 files at a time and the
#              rclone of `update`
#     memory   the peak resident set (/usr/bin/time %M: the largest single
#              process of the tool's) of the update of MEMORY files (default
#              100000), against rsync and rclone
#     scale    the update of SCALE files (default 1000000, the easy update
#              with 1000 to a directory) beside the same of a tenth as many,
#              and `rsync -rt --update` of the SCALE files: time, peak
#              resident set and their ratios. Not in the default set: the
#              trees take minutes to make.
#   Without a scenario: update nothing catalog first large memory.
#   RUNS (default 5). CORES, a taskset list such as 0,1: the whole benchmark,
#   every tool and its children, runs on those cores. BEFORE=BUILD_DIR: a
#   second build, measured in the same rounds and compared with every peer
#   and with ours. BENCH_DIR (default /tmp): where the trees go; they are
#   removed afterwards.
#
#   bench/copy_bench.sh build
#   CORES=0,1 bench/copy_bench.sh build update nothing
#   SHAPE=easy bench/copy_bench.sh build update first
#   BEFORE=/tmp/old-build RUNS=3 UPDATE="10000 100000" bench/copy_bench.sh build update
set -euo pipefail
shopt -s inherit_errexit

usage="usage: copy_bench.sh BUILD_DIR [update|nothing|catalog|first|large|memory|scale]..."
build=$(cd "${1:?$usage}" && pwd)
shift
scenarios=("$@")
((${#scenarios[@]})) || scenarios=(update nothing catalog first large memory)
for scenario in "${scenarios[@]}"; do
  case $scenario in
    update | nothing | catalog | first | large | memory | scale) ;;
    *) echo "copy_bench: unknown scenario $scenario; $usage" >&2 && exit 2 ;;
  esac
done
runs=${RUNS:-5}
shape=${SHAPE:-hard}
case $shape in
  hard | easy | wide) ;;
  *) echo "copy_bench: unknown SHAPE $shape (hard, easy or wide)" >&2 && exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
[[ -x $build/bin/velmar-cli ]] || { echo "copy_bench: no velmar-cli in $build/bin" >&2; exit 1; }
before_build=
if [[ -n ${BEFORE:-} ]]; then
  before_build=$(cd "$BEFORE" && pwd)
  [[ -x $before_build/bin/velmar-cli ]] || { echo "copy_bench: no velmar-cli in $before_build/bin" >&2; exit 1; }
fi
for program in rsync rclone taskset python3 /usr/bin/time; do
  command -v "$program" >/dev/null || { echo "copy_bench: $program is needed" >&2; exit 1; }
done
# Pinned, the whole benchmark runs on those cores: every tool and its children.
if [[ -n ${CORES:-} && -z ${COPY_BENCH_PINNED:-} ]]; then
  COPY_BENCH_PINNED=1 exec taskset -c "$CORES" "$0" "$build" "${scenarios[@]}"
fi

base=$(mktemp -d "${BENCH_DIR:-/tmp}/velmar-copy-bench.XXXXXX")
# The hard tree's paths take up to 190 bytes below a root such as
# $base/hard-1000000-outcome, and a path of the catalog at most 260.
if [[ $shape == hard ]] && (($(printf %s "$base/hard-1000000-outcome/" | wc -c) + 190 > 260)); then
  rmdir "$base"
  echo "copy_bench: BENCH_DIR $BENCH_DIR is too long for the hard tree's paths; take one of up to 23 bytes" >&2
  exit 2
fi
trap 'echo "copy_bench: removing the trees in $base" >&2; rm -rf "$base"' EXIT
mkdir -p "$base/temp"
: >"$base/rclone.conf"
# Runs log into the scratch directory, not into the user's run log; rclone
# needs no remote for local paths, only a config file to read.
export TEMP=$base/temp LANG=C LC_ALL=C XDG_STATE_HOME=$base/state RCLONE_CONFIG=$base/rclone.conf

# The programs as they are now: a rebuild meanwhile changes nothing.
install_build() {
  mkdir -p "$2"
  for program in velmar-cli xcopy xcopy32 deltree; do
    [[ ! -x $1/bin/$program ]] || cp "$1/bin/$program" "$2/"
  done
}
source_of() {
  local source
  source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$1/CMakeCache.txt" 2>/dev/null || true)
  [[ -z $source ]] || git -C "$source" log -1 --format='%h %s' 2>/dev/null || true
}
install_build "$build" "$base/ours"
ours=$base/ours/velmar-cli
before=
if [[ -n $before_build ]]; then
  install_build "$before_build" "$base/before"
  before=$base/before/velmar-cli
fi

echo "copy_bench: $(date -u '+%F %T UTC'), $(nproc) cores${CORES:+, pinned to cores $CORES}, $runs runs, the $shape tree, in $base"
echo "copy_bench: load at the start:$(uptime | sed 's/.*load average//')"
echo "copy_bench: ours   $build ($(source_of "$build"))"
[[ -z $before ]] || echo "copy_bench: before $before_build ($(source_of "$before_build"))"
echo "copy_bench: $(rsync --version | head -n 1); $(rclone version 2>/dev/null | head -n 1); $(cp --version | head -n 1)"

fail() {
  echo "copy_bench: $*" >&2
  exit 1
}
q() { printf '%q ' "$@"; }
thousands() { sed ':a; s/\B[0-9]\{3\}\>/,&/; ta' <<<"$1"; }

# The trees: each made once, kept for the scenarios that use it.
tree_of() { # tree_of KIND FILES: a sender tree of bench/make_tree.py
  local dir=$base/$1-$2
  [[ -d $dir ]] || python3 "$here/make_tree.py" "$dir" "$1" "$2"
  echo "$dir"
}
update_of() { # update_of KIND FILES: the recipient of an update of that tree
  local dir=$base/$1-$2-update change=update
  [[ $1 != hard ]] || change=hard-update
  if [[ ! -d $dir ]]; then
    cp -a "$(tree_of "$1" "$2")" "$dir"
    python3 "$here/make_tree.py" "$dir" "$change" "$2"
  fi
  echo "$dir"
}
outcome_of() { # outcome_of KIND FILES: what an update of that tree must leave
  [[ $1 == hard ]] || { tree_of "$1" "$2"; return; }
  local dir=$base/$1-$2-outcome
  if [[ ! -d $dir ]]; then
    cp -a "$(tree_of "$1" "$2")" "$dir"
    python3 "$here/make_tree.py" "$dir" hard-outcome "$2"
  fi
  echo "$dir"
}
setup_of() { # setup_of NAME SENDER RECIPIENT: a setup file of the two entries
  printf 'Sender=%s\nRecipient=%s\n' "$2" "$3" >"$base/$1.def"
  echo "$base/$1.def"
}

# Every entry below a directory: files with size and last-write time,
# directories by name.
listing() {
  find "$1" -mindepth 1 \( -type d -printf '%P/\n' \) -o \( -type f -printf '%P %s %T@\n' \) \
    -o -printf '%P %y\n' | sort
}
listing_of() { # the listing of a sender tree, made once
  local file=$1.listing
  [[ -f $file ]] || listing "$1" >"$file"
  echo "$file"
}

# The restores, outside the timing: each names the tree the check after the
# run compares the recipient with (X: the sender, or for the hard update what
# the update must leave) and the recipient. A sync makes the restore's writes
# durable before the timing starts, so that no tool flushes another's work.
# Each recipient the last check found equal to its X, and that X.
declare -A checked
restore_copy() { # restore_copy EXPECTED PRISTINE RECIPIENT
  X=$1 R=$3
  unset "checked[$R]"
  rm -rf "$R"
  cp -a "$2" "$R"
  sync
}
# An update's recipient that the check found equal to what the update must
# leave goes back to the pristine one by undoing what the update did: the
# files and directories the pristine lacks are removed and the files that
# differ from the pristine's (by size or time; where the bytes differ the
# times do too) copied from it again. A fraction of the work of a whole copy,
# which on a loaded disk takes longer than the runs.
restore_update() { # restore_update EXPECTED PRISTINE RECIPIENT
  if [[ ! -d $3 || ${checked[$3]:-} != "$1" ]]; then
    restore_copy "$@"
    return
  fi
  X=$1 R=$3
  unset "checked[$R]"
  python3 - "$1" "$2" "$3" <<'PYTHON'
import os, shutil, sys
expected, pristine, root = sys.argv[1:4]
def entries(top):
    found = {}
    for d, dirs, files in os.walk(top):
        for name in dirs:
            found[os.path.relpath(os.path.join(d, name), top)] = None
        for name in files:
            st = os.lstat(os.path.join(d, name))
            found[os.path.relpath(os.path.join(d, name), top)] = (st.st_size, st.st_mtime_ns)
    return found
want = entries(pristine)
got = entries(expected)
for path, entry in got.items():
    if path not in want:
        if entry is None:
            shutil.rmtree(os.path.join(root, path), ignore_errors=True)
        elif os.path.lexists(os.path.join(root, path)):
            os.remove(os.path.join(root, path))
    elif entry is not None and want[path] != entry:
        shutil.copy2(os.path.join(pristine, path), os.path.join(root, path))
PYTHON
  listing "$R" >"$base/got.listing"
  cmp -s "$(listing_of "$2")" "$base/got.listing" || fail "the recipient $R could not be restored"
  sync
}
restore_empty() { # restore_empty SENDER RECIPIENT
  X=$1 R=$2
  unset "checked[$R]"
  rm -rf "$R"
  mkdir "$R"
  sync
}
restore_none() { X=$1 R=$2; }

# The checks, after every run: $1 the tool, $2 the round.
same_tree() {
  listing "$R" >"$base/got.listing"
  if ! cmp -s "$(listing_of "$X")" "$base/got.listing"; then
    diff "$(listing_of "$X")" "$base/got.listing" | head -n 6 >&2 || true
    fail "$1 (round $2) left the recipient unlike it should be: names, sizes or last-write times differ"
  fi
  # The bytes, by several diffs at once, one an entry two levels down or a
  # file one level down: the listings are equal, so X's entries name them all.
  if ! { find "$X" -mindepth 1 -maxdepth 1 ! -type d -printf '%P\0' &&
    find "$X" -mindepth 2 -maxdepth 2 -printf '%P\0'; } |
    xargs -0 -P 8 -I{} diff -rq --no-dereference "$X/{}" "$R/{}" >"$base/diff.txt" 2>&1; then
    head -n 6 "$base/diff.txt" >&2
    fail "$1 (round $2) left the recipient unlike it should be: the bytes differ"
  fi
  checked[$R]=$X
}
# Nothing to do: the recipient is still the sender's copy and no file of it
# was written or touched (inode and change time as before).
untouched_tree() {
  same_tree "$@"
  find "$R" -type f -printf '%P %i %C@\n' | sort >"$base/got.touched"
  if ! cmp -s "$base/untouched" "$base/got.touched"; then
    diff "$base/untouched" "$base/got.touched" | head -n 6 >&2 || true
    fail "$1 (round $2) wrote into a recipient that was equal to the sender"
  fi
}
# A catalog's records (date, time, size, path filled with #) against the
# files of the tree as Python sees them.
catalog_right() {
  awk -F'\t' '{ sub(/#*\r$/, "", $4); printf "%s %d %s %s\n", $4, $3, $1, $2 }' "$base/catalog.txt" |
    sort >"$base/got.catalog"
  if ! cmp -s "$base/expected.catalog" "$base/got.catalog"; then
    diff "$base/expected.catalog" "$base/got.catalog" | head -n 6 >&2 || true
    fail "$1 (round $2) wrote a catalog unlike the tree"
  fi
}
# find's lines (path, size, seconds) against every entry of the tree; a path
# may hold blanks, so the size and the time are the line's last two words.
find_right() {
  sed -E 's/^(.*) ([0-9]+) ([0-9]+)\.[0-9]+$/\1 \2 \3/' "$base/find.txt" | sort >"$base/got.find"
  if ! cmp -s "$base/expected.find" "$base/got.find"; then
    diff "$base/expected.find" "$base/got.find" | head -n 6 >&2 || true
    fail "$1 (round $2) listed the tree wrongly"
  fi
}
expect_listings() { # expect_listings TREE: what a catalog and find must say of it
  python3 - "$1" "$base/expected.catalog" "$base/expected.find" <<'EOF'
import os, sys, time
root, catalog, found = sys.argv[1:4]
with open(catalog, "w") as c, open(found, "w") as f:
    st = os.lstat(root)
    print(root, st.st_size, int(st.st_mtime), file=f)
    for d, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(d, name)
            st = os.lstat(path)
            print(path, st.st_size, int(st.st_mtime), file=f)
            if name in files:
                when = time.strftime("%d.%m.%Y %H:%M:%S", time.localtime(st.st_mtime))
                print(path, st.st_size, when, file=c)
EOF
  LC_ALL=C sort -o "$base/expected.catalog" "$base/expected.catalog"
  LC_ALL=C sort -o "$base/expected.find" "$base/expected.find"
}

# The tools of the next table: label, kind (ours, before or peer), restore,
# command and check, each evaluated when it runs.
tools_reset() { t_label=() t_kind=() t_restore=() t_command=() t_check=(); }
tool() {
  t_label+=("$1") t_kind+=("$2") t_restore+=("$3") t_command+=("$4") t_check+=("$5")
}
velmar_tool() { # velmar_tool LABEL RESTORE CHECK ARGUMENTS...: ours, and the build before
  local label=$1 restore=$2 check=$3
  shift 3
  tool "velmar-cli $label" ours "$restore" "$(q "$ours" "$@")" "$check"
  [[ -z $before ]] || tool "before: velmar-cli $label" before "$restore" "$(q "$before" "$@")" "$check"
}

# The CPU seconds (user and system) of the children this shell has waited
# for, from the `times` builtin (no subshell: it would count its own).
children_cpu() { # children_cpu FILE
  awk 'NR == 2 { n = split($0, t, /[ ms]+/); print t[1] * 60 + t[2] + t[3] * 60 + t[4] }' "$1"
}
# Runs the command in the current shell under GNU time; its seconds go to
# last_time, its CPU seconds to last_cpu and its peak resident set in KiB (of
# the first program of the command) to last_rss.
run_timed() {
  local start end status=0
  times >"$base/times.before"
  start=$EPOCHREALTIME
  eval "/usr/bin/time -f %M -o $(q "$base/rss.txt") $1" >"$base/stdout" 2>"$base/stderr" </dev/null || status=$?
  end=$EPOCHREALTIME
  times >"$base/times.after"
  if ((status != 0)); then
    tail -n 5 "$base/stdout" "$base/stderr" >&2
    fail "exit status $status of: $1"
  fi
  last_time=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
  last_cpu=$(awk -v a="$(children_cpu "$base/times.before")" -v b="$(children_cpu "$base/times.after")" \
    'BEGIN { printf "%.3f", b - a }')
  last_rss=$(tail -n 1 "$base/rss.txt")
}

# Every round runs every tool once, starting one tool later than the round
# before; the values are kept in the order of the rounds.
declare -A times cpu rss
measure() {
  local round k i count=${#t_label[@]}
  times=()
  cpu=()
  rss=()
  for ((round = 1; round <= runs; round++)); do
    for ((k = 0; k < count; k++)); do
      i=$(((round - 1 + k) % count))
      eval "${t_restore[i]}"
      run_timed "${t_command[i]}"
      eval "${t_check[i]} $(q "${t_label[i]}" "$round")"
      times[${t_label[i]}]+="$last_time "
      cpu[${t_label[i]}]+="$last_cpu "
      rss[${t_label[i]}]+="$(awk -v k="$last_rss" 'BEGIN { printf "%.1f", k / 1024 }') "
    done
  done
}

# min, median and max of the values given.
stats() {
  printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 }
    END { m = NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; print a[1], m, a[NR] }'
}
shown() { awk -v v="$1" -v unit="$2" 'BEGIN { printf(unit == "s" ? "%.4g s" : "%.1f MiB", v) }'; }

# The table of one metric (times, seconds, or rss, MiB).
print_table() { # print_table TITLE METRIC UNIT
  local -n values=$2
  local label lo med hi
  printf '\n%s (%s; min, median, max, n, then round by round)\n' "$1" "$3"
  for label in "${t_label[@]}"; do
    # shellcheck disable=SC2086
    read -r lo med hi <<<"$(stats ${values[$label]})"
    # shellcheck disable=SC2086
    printf '  %-52s %9.4g %9.4g %9.4g %3d   %s\n' "$label" "$lo" "$med" "$hi" "$runs" \
      "$(printf '%.4g ' ${values[$label]})"
  done
}

summary=()
# The ratio of OURS to PEER: of the medians, and of each round's two values
# (the rounds are interleaved), with their spread; one summary row.
compare() { # compare WORK OURS PEER METRIC UNIT
  local -n values=$4
  local result ours_median peer_median ratio lo hi rounds work=$1 peer=$3
  result=$(awk -v a="${values[$2]}" -v b="${values[$3]}" '
    function median(v, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    BEGIN {
      n = split(a, x, " "); split(b, y, " ")
      lo = hi = ""
      for (i = 1; i <= n; i++) {
        r = x[i] / y[i]; rounds = rounds sprintf("%.2f ", r)
        if (lo == "" || r < lo) lo = r
        if (hi == "" || r > hi) hi = r
      }
      ma = median(x, n); mb = median(y, n)
      printf "%s %s %.2f %.2f %.2f %s\n", ma, mb, ma / mb, lo, hi, rounds
    }')
  read -r ours_median peer_median ratio lo hi rounds <<<"$result"
  printf '  %-80s %5s   round by round %s (%s–%s)\n' "$2 / $3 ($5)" "$ratio" "$rounds" "$lo" "$hi"
  [[ $2 != before:* ]] || work="$work, before"
  [[ $peer != before:* ]] || peer="${peer#before: }, before"
  summary+=("| $work | \`$peer\` | $(shown "$ours_median" "$5") | $(shown "$peer_median" "$5") | $ratio | $runs | $lo–$hi |")
}
# Every tool's median CPU and peak memory; one row each of the second summary.
resources=()
record_resources() { # record_resources WORK
  local label lo time_median cpu_median rss_median hi
  for label in "${t_label[@]}"; do
    # shellcheck disable=SC2086
    read -r lo time_median hi <<<"$(stats ${times[$label]})"
    # shellcheck disable=SC2086
    read -r lo cpu_median hi <<<"$(stats ${cpu[$label]})"
    # shellcheck disable=SC2086
    read -r lo rss_median hi <<<"$(stats ${rss[$label]})"
    resources+=("| $1 | \`$label\` | $(shown "$time_median" s) | $(shown "$cpu_median" s) | $(shown "$rss_median" MiB) |")
  done
}
# Ours and the build before against every peer, and ours against the build before.
compare_all() { # compare_all WORK METRIC UNIT
  local i j
  printf '  ratios (of the medians; each round'"'"'s value / the peer'"'"'s in the same round)\n'
  for i in "${!t_label[@]}"; do
    [[ ${t_kind[i]} != peer ]] || continue
    for j in "${!t_label[@]}"; do
      [[ ${t_kind[j]} == peer ]] || continue
      compare "$1" "${t_label[i]}" "${t_label[j]}" "$2" "$3"
    done
  done
  for i in "${!t_label[@]}"; do
    [[ ${t_kind[i]} == ours ]] || continue
    for j in "${!t_label[@]}"; do
      [[ ${t_kind[j]} != before ]] || compare "$1" "${t_label[i]}" "${t_label[j]}" "$2" "$3"
    done
  done
}

rsync_update() { q rsync -rt --update "$1/" "$2/"; }
rclone_update() { q rclone copy --update --transfers 8 --checkers 16 "$1" "$2"; }

# The tables of the last measure: times, CPU and peak memory, the ratios of
# the times and every tool's CPU and memory for the second summary.
report() { # report WORK
  print_table "$1" times s
  print_table "$1, CPU (user and system)" cpu s
  print_table "$1, peak resident set" rss MiB
  compare_all "$1" times s
  record_resources "$1"
}

# The update of FILES files of SHAPE by the peers and by ours; sets S, P, X
# and R. NAME names its setup file.
update_tools() {
  local name=$1 files=$2 setup restore
  S=$(tree_of "$shape" "$files")
  P=$(update_of "$shape" "$files")
  X=$(outcome_of "$shape" "$files")
  R=$base/recipient
  setup=$(setup_of "$name" "$S" "$R")
  restore=$(q restore_update "$X" "$P" "$R")
  tools_reset
  tool "rsync -rt --update" peer "$restore" "$(rsync_update "$S" "$R")" same_tree
  tool "rclone copy --update --transfers 8 --checkers 16" peer "$restore" "$(rclone_update "$S" "$R")" same_tree
  velmar_tool "sync --quiet" "$restore" same_tree --setup "$setup" sync Sender Recipient --quiet
}
update_work() { # update_work FILES: the update's name in the tables
  case $shape in
    hard) echo "update $(thousands "$1"), hard tree" ;;
    easy) echo "update $(thousands "$1"), easy tree (10 % newer, 10 % missing)" ;;
    wide) echo "update $(thousands "$1"), wide tree (1,000 a directory, 10 % newer, 10 % missing)" ;;
  esac
}

for scenario in "${scenarios[@]}"; do
  case $scenario in
    update)
      for files in ${UPDATE:-100000}; do
        update_tools update "$files"
        measure
        report "$(update_work "$files")"
        rm -rf "$R"
      done
      ;;
    nothing)
      files=${NOTHING:-100000}
      S=$(tree_of "$shape" "$files")
      R=$base/recipient
      rm -rf "$R"
      cp -a "$S" "$R"
      sync
      find "$R" -type f -printf '%P %i %C@\n' | sort >"$base/untouched"
      setup=$(setup_of nothing "$S" "$R")
      restore=$(q restore_none "$S" "$R")
      tools_reset
      tool "rsync -rt --update" peer "$restore" "$(rsync_update "$S" "$R")" untouched_tree
      tool "rclone copy --update --transfers 8 --checkers 16" peer "$restore" "$(rclone_update "$S" "$R")" untouched_tree
      velmar_tool "sync --quiet" "$restore" untouched_tree --setup "$setup" sync Sender Recipient --quiet
      measure
      report "nothing to do, $(thousands "$files") identical, $shape tree"
      rm -rf "$R"
      ;;
    catalog)
      for files in ${CATALOG:-10000 100000}; do
        S=$(tree_of "$shape" "$files")
        expect_listings "$S"
        setup=$(setup_of catalog "$S" "$base/recipient")
        restore="rm -f $(q "$base/catalog.txt" "$base/find.txt")"
        tools_reset
        tool "find DIR -printf '%p %s %T@\n' > FILE" peer "$restore" \
          "$(q find "$S" -printf '%p %s %T@\n') > $(q "$base/find.txt")" find_right
        velmar_tool "catalog" "$restore" catalog_right --setup "$setup" catalog Sender "$base/catalog.txt"
        measure
        report "one catalog of $(thousands "$files"), $shape tree"
      done
      ;;
    first)
      for files in ${SMALL:-10000 100000}; do
        S=$(tree_of "$shape" "$files")
        R=$base/recipient
        setup=$(setup_of first "$S" "$R")
        restore=$(q restore_empty "$S" "$R")
        tools_reset
        tool "cp -a" peer "$restore" "$(q cp -a "$S/." "$R")" same_tree
        tool "cp -a; sync" peer "$restore" "$(q cp -a "$S/." "$R") && sync" same_tree
        tool "rclone copy --transfers 8" peer "$restore" "$(q rclone copy --transfers 8 "$S" "$R")" same_tree
        velmar_tool "sync --quiet --yes" "$restore" same_tree --setup "$setup" sync Sender Recipient --quiet --yes
        measure
        report "first copy $(thousands "$files"), $shape tree"
        rm -rf "$R"
      done
      ;;
    large)
      files=${LARGE:-20}
      S=$(tree_of large "$files")
      P=$(tree_of older "$files")
      R=$base/recipient
      setup=$(setup_of large "$S" "$R")
      restore=$(q restore_copy "$S" "$P" "$R")
      tools_reset
      tool "rsync -rt --update" peer "$restore" "$(rsync_update "$S" "$R")" same_tree
      tool "cp -a; sync" peer "$restore" "$(q cp -a "$S/." "$R") && sync" same_tree
      # Each file written over its older copy and flushed on its own, 8 at a
      # time; touch gives it the sender's time, which the check asks for.
      tool "dd conv=fsync, 8 at a time" peer "$restore" \
        "find $(q "$S") -type f -printf '%P\0' | xargs -0 -P 8 -n 1 sh -c $(q 'dd if="$0/$2" of="$1/$2" bs=8M conv=fsync status=none && touch -r "$0/$2" "$1/$2"') $(q "$S" "$R")" same_tree
      tool "rclone copy --update --transfers 8 --checkers 16" peer "$restore" "$(rclone_update "$S" "$R")" same_tree
      velmar_tool "sync --quiet" "$restore" same_tree --setup "$setup" sync Sender Recipient --quiet
      measure
      report "$files × 100 MB over older full-size copies"
      rm -rf "$R" "$P" "$S" "$S.listing"
      ;;
    memory)
      files=${MEMORY:-100000}
      update_tools memory "$files"
      measure
      work="peak memory, $(update_work "$files")"
      print_table "$work, under /usr/bin/time" times s
      print_table "$work" rss MiB
      compare_all "$work" rss MiB
      rm -rf "$R"
      ;;
    scale)
      files=${SCALE:-1000000}
      tenth=$((files / 10))
      S=$(tree_of wide "$tenth")
      P=$(update_of wide "$tenth")
      R=$base/recipient-tenth
      restore_tenth=$(q restore_update "$S" "$P" "$R")
      setup_tenth=$(setup_of scale-tenth "$S" "$R")
      S=$(tree_of wide "$files")
      P=$(update_of wide "$files")
      R=$base/recipient-all
      restore_all=$(q restore_update "$S" "$P" "$R")
      setup_all=$(setup_of scale-all "$S" "$R")
      many=$(thousands "$files")
      few=$(thousands "$tenth")
      tools_reset
      tool "velmar-cli sync --quiet, $many files" ours "$restore_all" \
        "$(q "$ours" --setup "$setup_all" sync Sender Recipient --quiet)" same_tree
      tool "velmar-cli sync --quiet, $few files" peer "$restore_tenth" \
        "$(q "$ours" --setup "$setup_tenth" sync Sender Recipient --quiet)" same_tree
      tool "rsync -rt --update, $many files" peer "$restore_all" "$(rsync_update "$S" "$R")" same_tree
      if [[ -n $before ]]; then
        tool "before: velmar-cli sync --quiet, $many files" before "$restore_all" \
          "$(q "$before" --setup "$setup_all" sync Sender Recipient --quiet)" same_tree
        tool "before: velmar-cli sync --quiet, $few files" peer "$restore_tenth" \
          "$(q "$before" --setup "$setup_tenth" sync Sender Recipient --quiet)" same_tree
      fi
      measure
      work="update $many (1,000 a directory, 10 % newer, 10 % missing)"
      print_table "$work" times s
      print_table "$work, CPU (user and system)" cpu s
      print_table "$work, peak memory" rss MiB
      echo "  ratios (of the medians; each round's value / the other's in the same round)"
      compare "$work" "velmar-cli sync --quiet, $many files" "velmar-cli sync --quiet, $few files" times s
      compare "peak memory, $work" "velmar-cli sync --quiet, $many files" "velmar-cli sync --quiet, $few files" rss MiB
      compare "$work" "velmar-cli sync --quiet, $many files" "rsync -rt --update, $many files" times s
      compare "peak memory, $work" "velmar-cli sync --quiet, $many files" "rsync -rt --update, $many files" rss MiB
      if [[ -n $before ]]; then
        compare "$work" "before: velmar-cli sync --quiet, $many files" "before: velmar-cli sync --quiet, $few files" times s
        compare "peak memory, $work" "before: velmar-cli sync --quiet, $many files" "before: velmar-cli sync --quiet, $few files" rss MiB
        compare "$work" "velmar-cli sync --quiet, $many files" "before: velmar-cli sync --quiet, $many files" times s
        compare "peak memory, $work" "velmar-cli sync --quiet, $many files" "before: velmar-cli sync --quiet, $many files" rss MiB
      fi
      record_resources "$work"
      rm -rf "$base"/wide-* "$base"/recipient-*
      ;;
  esac
done

echo
echo "copy_bench: load at the end:$(uptime | sed 's/.*load average//')"
echo "summary (medians; ratio of the medians; spread: the round-by-round ratios, min–max)"
echo
echo "| work | peer | ours | peer | ratio | n | spread |"
echo "|---|---|---|---|---|---|---|"
printf '%s\n' "${summary[@]}"
echo
echo "every tool's medians: time, CPU (user and system, children included) and peak resident set (the largest single process)"
echo
echo "| work | tool | time | CPU | peak memory |"
echo "|---|---|---|---|---|"
printf '%s\n' "${resources[@]}"
