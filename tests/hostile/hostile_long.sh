#!/usr/bin/env bash
# The hostile-tree case that CTest leaves out: a sparse file of 5 GiB and one
# of 4 GiB - 1 copied in full by the copy-all and delete-and-copy-all modes
# (about 9 GiB written a mode under /tmp), besides the compare modes.
#   tests/hostile/hostile_long.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: hostile_long.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
HOSTILE_LONG=1 HOSTILE_CASES=sizes_and_times HOSTILE_TIMEOUT=${HOSTILE_TIMEOUT:-600} \
  exec bash "$here/hostile_trees.sh" "$build/bin/velmar-cli"
