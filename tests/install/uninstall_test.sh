#!/usr/bin/env bash
# make install and make uninstall into a scratch prefix: the installed
# velmar-cli runs through its bin/ link, and uninstalling leaves no file or
# link of ours behind, nor our own directories.
#
#   tests/install/uninstall_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

source_dir=$(cd "${1:?usage: uninstall_test.sh SOURCE_DIR BUILD_DIR}" && pwd)
build=$(cd "${2:?usage: uninstall_test.sh SOURCE_DIR BUILD_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
prefix=$work/prefix
# The manifest of this trial goes into the scratch directory, not beside a
# real install's.
export MANIFEST=$work/installed.txt

"$source_dir/scripts/install.sh" install "$build" "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "install"; }
installed=$(find "$prefix" -type f -o -type l | wc -l)
echo "installed: $installed files and links under the prefix, $(grep -c "" "$MANIFEST") in the manifest"
[[ $("$prefix/bin/velmar-cli" --version) == "velmar-cli (Velmar) 0.6b" ]] || fail "bin/velmar-cli"
[[ -L $prefix/lib/velmar/xcopy32 ]] || fail "no xcopy32 link"

"$source_dir/scripts/install.sh" uninstall "$build" >"$work/uninstall.log" 2>&1 ||
  { cat "$work/uninstall.log"; fail "uninstall"; }
left=$(find "$prefix" -type f -o -type l)
[[ -z $left ]] || fail "uninstall left: $left"
ours=$(find "$prefix" -type d -name velmar)
[[ -z $ours ]] || fail "uninstall left our directories: $ours"
[[ ! -e $MANIFEST ]] || fail "the manifest is still there"
echo "uninstalled: no file, link or directory of ours left"
