#!/usr/bin/env bash
# Copy speed side by side: velmar-cli and its peers on the same generated
# trees, in one run. Every tool runs RUNS times, the tools' runs interleaved;
# the recipient is restored before every run of every tool, outside the
# timing. Prints min, median and max of each, and the ratio of the medians.
#
#   bench/copy_bench.sh BUILD_DIR [SCENARIO...]
#     first   first copy into an empty recipient, SMALL files (default
#             "10000 100000"): the copy-all offer answered OK (sync --quiet
#             --yes), --mode copyall and --mode delete-copyall, against
#             `cp -a` and `cp -a; sync`
#     update  sync --quiet of UPDATE files (default 100000), 10% newer and
#             10% missing in the recipient, against `rsync -rt --update`
#     large   LARGE files (default 20) of 100 MB: sync --quiet over older
#             recipient files and --mode copyall into an empty recipient,
#             against `cp -a; sync`
#   Without a scenario all three run. RUNS (default 5), CORES (a taskset
#   list such as 0,1: every tool runs on those cores only) and BENCH_DIR
#   (default /tmp; the trees are removed afterwards).
#
#   bench/copy_bench.sh build
#   CORES=0,1 bench/copy_bench.sh build first update
set -euo pipefail

build=$(cd "${1:?usage: copy_bench.sh BUILD_DIR [first|update|large]...}" && pwd)
shift
scenarios=("$@")
((${#scenarios[@]})) || scenarios=(first update large)
cli=$build/bin/velmar-cli
runs=${RUNS:-5}
here=$(cd "$(dirname "$0")" && pwd)
[[ -x $cli ]] || { echo "copy_bench: no velmar-cli in $build/bin" >&2; exit 1; }
command -v rsync >/dev/null || { echo "copy_bench: rsync is needed" >&2; exit 1; }
# Pinned, the whole benchmark runs on those cores: every tool and its children.
if [[ -n ${CORES:-} && -z ${COPY_BENCH_PINNED:-} ]]; then
  COPY_BENCH_PINNED=1 exec taskset -c "$CORES" "$0" "$build" "${scenarios[@]}"
fi

base=$(mktemp -d "${BENCH_DIR:-/tmp}/velmar-copy-bench.XXXXXX")
trap 'rm -rf "$base"' EXIT
S=$base/sender R=$base/recipient P=$base/pristine
mkdir -p "$base/temp"
# Runs log into the scratch directory, not into the user's run log.
export TEMP=$base/temp LANG=C LC_ALL=C XDG_STATE_HOME=$base/state
printf 'Sender=%s\nRecipient=%s\n' "$S" "$R" >"$base/setup.def"

echo "copy_bench: $(nproc) cores${CORES:+, tools pinned to cores $CORES}, $runs runs, in $base"

# Seconds of one run of the command, its output dropped.
timed() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>"$base/stderr" </dev/null || {
    echo "copy_bench: failed: $*" >&2
    cat "$base/stderr" >&2
    exit 1
  }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f\n", b - a}'
}
stats() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {printf "%.3f %.3f %.3f", a[1], a[int((NR + 1) / 2)], a[NR]}'; }
median() { stats "$@" | awk '{print $2}'; }

velmar() { "$cli" --setup "$base/setup.def" sync Sender Recipient "$@"; }
cp_sync() { cp -a "$S/." "$R" && sync; }

# The recipient as each scenario starts from.
empty() { rm -rf "$R"; mkdir "$R"; sync; }
pristine() { rm -rf "$R"; cp -a "$P" "$R"; sync; }

count_is() {
  local n
  n=$(find "$R" -type f | wc -l)
  [[ $n == "$1" ]] || { echo "copy_bench: $2 left $n files instead of $1" >&2; exit 1; }
}

# One table: runs the named tools in turn RUNS times. Each tool is
# "label|restore|check|command..."; the first PEERS of them are the peers the
# others are compared with.
declare -a table_lines
measure() {
  local title=$1 files=$2
  shift 2
  local -a tools=("$@")
  declare -A times
  for ((run = 1; run <= runs; run++)); do
    for tool in "${tools[@]}"; do
      IFS='|' read -r label restore command <<<"$tool"
      $restore
      # shellcheck disable=SC2086
      t=$(timed $command)
      count_is "$files" "$label"
      times[$label]+="$t "
    done
  done
  table_lines+=("" "$title")
  for tool in "${tools[@]}"; do
    IFS='|' read -r label _ _ <<<"$tool"
    # shellcheck disable=SC2086
    read -r lo med hi <<<"$(stats ${times[$label]})"
    table_lines+=("$(printf '  %-50s %8.3f %8.3f %8.3f   %s' "$label" "$lo" "$med" "$hi" "${times[$label]}")")
    medians[$label]=$med
  done
}
declare -A medians
ratio() { awk -v a="${medians[$1]}" -v b="${medians[$2]}" 'BEGIN {printf "%.2f", a / b}'; }
ratio_line() { table_lines+=("$(printf '    %-70s %s' "$1 / $2" "$(ratio "$1" "$2")")"); }

for scenario in "${scenarios[@]}"; do
  case $scenario in
    first)
      for files in ${SMALL:-10000 100000}; do
        rm -rf "$S"
        python3 "$here/make_tree.py" "$S" small "$files"
        medians=()
        measure "first copy, $files small files (s: min median max, runs)" "$files" \
          "cp -a|empty|cp -a $S/. $R" \
          "cp -a; sync|empty|cp_sync" \
          "velmar sync --quiet --yes (copy-all offer)|empty|velmar --quiet --yes" \
          "velmar sync --quiet --yes --mode copyall|empty|velmar --quiet --yes --mode copyall" \
          "velmar sync --quiet --yes --mode delete-copyall|empty|velmar --quiet --yes --mode delete-copyall"
        for mode in "velmar sync --quiet --yes (copy-all offer)" "velmar sync --quiet --yes --mode copyall" \
          "velmar sync --quiet --yes --mode delete-copyall"; do
          ratio_line "$mode" "cp -a"
          ratio_line "$mode" "cp -a; sync"
        done
      done
      ;;
    update)
      files=${UPDATE:-100000}
      rm -rf "$S" "$P"
      python3 "$here/make_tree.py" "$S" small "$files"
      cp -a "$S" "$P"
      python3 "$here/make_tree.py" "$P" update "$files"
      medians=()
      measure "update, $files files, 10% newer, 10% missing (s)" "$files" \
        "rsync -rt --update|pristine|rsync -rt --update $S/ $R/" \
        "velmar sync --quiet|pristine|velmar --quiet"
      ratio_line "velmar sync --quiet" "rsync -rt --update"
      rm -rf "$P"
      ;;
    large)
      files=${LARGE:-20}
      rm -rf "$S" "$P"
      python3 "$here/make_tree.py" "$S" large "$files"
      # Older recipient files of the same names, small, so that a restore is quick.
      mkdir -p "$P"
      for f in "$S"/*; do echo old >"$P/${f##*/}"; done
      touch -d @1600000000 "$P"/*
      medians=()
      measure "$files files of 100 MB (s)" "$files" \
        "cp -a; sync|empty|cp_sync" \
        "velmar sync --quiet (all newer)|pristine|velmar --quiet" \
        "velmar sync --quiet --yes --mode copyall|empty|velmar --quiet --yes --mode copyall"
      ratio_line "velmar sync --quiet (all newer)" "cp -a; sync"
      ratio_line "velmar sync --quiet --yes --mode copyall" "cp -a; sync"
      rm -rf "$P"
      ;;
    *)
      echo "copy_bench: unknown scenario $scenario" >&2
      exit 2
      ;;
  esac
done
rm -rf "$S" "$R"

printf '%s\n' "${table_lines[@]}"
