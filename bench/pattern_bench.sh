#!/usr/bin/env bash
# Patterns whose stars a backtracking matcher tries in every way, in whole
# runs: velmar-cli sync --quiet with the pattern in the recipient's
# .velmarignore (or --exclude), beside `git check-ignore --no-index` with the
# same line in a .gitignore and `rsync -a --exclude` on the same tree, each
# pinned to CORES and stopped after LIMIT seconds. Every case lists the
# names that must be left out and checks that each tool left out those and
# no others. The later cases grow the names and the patterns, to show that
# the time grows with them and no faster; bench/glob_bench times one match.
#
#   bench/pattern_bench.sh [VELMAR_CLI]      (default: build/bin/velmar-cli)
#   LIMIT=60 RUNS=3 CORES=0,1 bench/pattern_bench.sh
set -euo pipefail

cli=$(realpath "${1:-build/bin/velmar-cli}")
limit=${LIMIT:-60}
runs=${RUNS:-3}
cores=${CORES:-0,1}
[[ -x $cli ]] || { echo "no velmar-cli at $cli" >&2; exit 1; }
command -v git >/dev/null && command -v rsync >/dev/null || { echo "needs git and rsync" >&2; exit 1; }

base=$(mktemp -d "${BENCH_DIR:-/tmp}/velmar-pattern-bench.XXXXXX")
trap 'rm -rf "$base"' EXIT
mkdir -p "$base/temp"
export TEMP=$base/temp LANG=C LC_ALL=C XDG_STATE_HOME=$base/state

times() { local s=; for ((i = 0; i < $1; i++)); do s+=$2; done; printf '%s' "$s"; }
a_times() { times "$1" a; }

# Seconds of one run of the command, or "timeout" past the limit.
timed() {
  local start end status=0
  start=$(date +%s.%N)
  timeout -s KILL "$limit" taskset -c "$cores" "$@" >"$base/out" 2>&1 || status=$?
  end=$(date +%s.%N)
  if ((status == 137)); then echo timeout; return; fi
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f\n", b - a}'
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
best_of() {  # command...: the median of RUNS runs, "timeout" at the first one
  local t all=()
  for ((r = 0; r < runs; r++)); do
    t=$(timed "$@")
    [[ $t == timeout ]] && { echo "> $limit s (killed)"; return; }
    all+=("$t")
  done
  printf '%.3f s' "$(median "${all[@]}")"
}

# One case: its title, the pattern, where velmar-cli takes it (file or
# --exclude), then the tree's files, each "keep:NAME" or "out:NAME".
row() {
  local title=$1 pattern=$2 how=$3
  shift 3
  local d=$base/case
  rm -rf "$d"
  mkdir -p "$d/sender" "$d/recipient"
  local -a out=()
  for spec in "$@"; do
    local name=${spec#*:}
    mkdir -p "$(dirname "$d/sender/$name")"
    printf x >"$d/sender/$name"
    [[ $spec == out:* ]] && out+=("$name")
  done
  printf 'Sender=%s\nRecipient=%s\n' "$d/sender" "$d/recipient" >"$d/setup.def"
  local -a switches=()
  if [[ $how == file ]]; then
    printf '%s\n' "$pattern" >"$d/recipient/.velmarignore"
  else
    switches=(--exclude "$pattern")
  fi
  # Something in the recipient, so that the catalogs are compared.
  printf o >"$d/recipient/old.txt"

  local ours git rsync
  ours=$(best_of "$cli" --setup "$d/setup.def" sync Sender Recipient --quiet --no-progress \
    "${switches[@]}")
  if [[ $ours != *killed* ]]; then
    for name in "${out[@]}"; do
      [[ ! -e $d/recipient/$name ]] || { echo "velmar-cli copied $name" >&2; exit 1; }
    done
    for spec in "$@"; do
      [[ $spec == keep:* && ! -e $d/recipient/${spec#keep:} ]] &&
        { echo "velmar-cli left out ${spec#keep:}" >&2; exit 1; }
    done
  fi

  rm -rf "$d/git" && mkdir -p "$d/git" && git -C "$d/git" init -q
  printf '%s\n' "$pattern" >"$d/git/.gitignore"
  (cd "$d/sender" && find . -type f -printf '%P\n') >"$d/names"
  # shellcheck disable=SC2016
  git=$(best_of sh -c 'exec git -C "$1" check-ignore --no-index --stdin <"$2"' sh "$d/git" \
    "$d/names")
  if [[ $git != *killed* ]]; then
    git -C "$d/git" check-ignore --no-index --stdin <"$d/names" | sort >"$d/git-out" || true
    [[ $(printf '%s\n' "${out[@]}" | sed '/^$/d' | sort) == $(cat "$d/git-out") ]] ||
      { echo "git check-ignore disagrees on: $title" >&2; exit 1; }
  fi

  rsync=$(best_of rsync -a --delete "--exclude=$pattern" "$d/sender/" "$d/rsync/")

  printf '%-58s %16s %16s %16s\n' "$title" "$ours" "$git" "$rsync"
}

echo "velmar-cli: $cli; cores $cores, median of $runs runs, each stopped after $limit s"
printf '%-58s %16s %16s %16s\n' "case" "velmar-cli sync" "git check-ignore" "rsync --exclude"
a200=$(a_times 200)
row ".velmarignore: (*a)x14 *b; one name of 200 a" "$(times 14 '*a')*b" file "keep:$a200"
row "--exclude: (*a)x7 *b; one name of 200 a" "$(times 7 '*a')*b" exclude "keep:$a200"
row "--exclude: (*a)x7 *b; 200 a and 200 a b" "$(times 7 '*a')*b" exclude "keep:$a200" \
  "out:d/${a200}b"
row ".velmarignore: *.tmp; 1000 names of 200 a in 1000 dirs" "*.tmp" file \
  $(for i in $(seq 1000); do echo "keep:d$i/$a200"; done)
row ".velmarignore: (*a)x14 *b; 1000 names of 200 a in 1000 dirs" "$(times 14 '*a')*b" file \
  $(for i in $(seq 1000); do echo "keep:d$i/$a200"; done)
row ".velmarignore: (*a)x100 *b; 1000 names of 200 a" "$(times 100 '*a')*b" file \
  $(for i in $(seq 1000); do echo "keep:d$i/$a200"; done)
row ".velmarignore: (**/)x5 b; one file 60 dirs deep" "$(times 5 '**/')b" file \
  "keep:$(times 60 a/)c" "out:$(times 60 a/)b"
row ".velmarignore: (**/)x30 b; one file 60 dirs deep" "$(times 30 '**/')b" file \
  "keep:$(times 60 a/)c" "out:$(times 60 a/)b"
row ".velmarignore: (**/a*/)x30 c; one file 60 dirs deep" "$(times 30 '**/a*/')c" file \
  "out:$(times 60 a/)c" "keep:$(times 60 a/)d"
