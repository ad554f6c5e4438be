#!/usr/bin/env bash
# `make run` as a machine without the test tools meets it: a scratch build
# directory, a search path without xvfb-run, Xvfb and xauth (GoogleTest stays
# installed, as many images carry it), no display. The build must finish and
# the demo must run; afterwards the scratch build must hold no test program.
#
#   tests/install/bare_run_check.sh [SOURCE_DIR]
# JOBS (default 4) is passed on to make. Exit 0 when all of it held.
set -uo pipefail

source_dir=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
work=$(mktemp -d /tmp/velmar-bare-run.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "bare_run_check: FAIL: $*"; exit 1; }

# The search path again, as links in one directory, without the test tools.
hidden=(xvfb-run Xvfb xauth)
mkdir "$work/path"
IFS=: read -ra dirs <<<"$PATH"
for dir in "${dirs[@]}"; do
  [[ -d $dir ]] || continue
  for program in "$dir"/*; do
    name=${program##*/}
    [[ -x $program && ! -e $work/path/$name ]] || continue
    [[ " ${hidden[*]} " == *" $name "* ]] && continue
    ln -s "$program" "$work/path/$name"
  done
done
for name in "${hidden[@]}"; do
  if PATH=$work/path command -v "$name" >/dev/null; then fail "$name is still on the search path"; fi
done
echo "bare_run_check: search path without ${hidden[*]}; GoogleTest:" \
     "$(dpkg-query -W -f='${Package} ${Version}' libgtest-dev 2>/dev/null || echo 'not installed')"

build=$work/build
status=0
(cd "$source_dir" && env -u DISPLAY -u WAYLAND_DISPLAY PATH="$work/path" \
   XDG_STATE_HOME="$work/state" make run BUILD="$build" JOBS="${JOBS:-4}") \
  >"$work/run.log" 2>&1 || status=$?
tail -n 25 "$work/run.log"
((status == 0)) || fail "make run exited with $status"
grep -q '^Velmar demo in ' "$work/run.log" || fail "the demo did not run"
tests=$(find "$build/bin" -name '*_tests' 2>/dev/null)
[[ -z $tests ]] || fail "the program's build built test programs: $tests"
echo "bare_run_check: make run finished without a display and without the test tools"
