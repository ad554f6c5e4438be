#!/usr/bin/env bash
# The catalog benchmark of copy_bench.sh on its own: `velmar-cli catalog`
# against `find DIR -printf` on the same trees, interleaved, every result
# checked against the tree.
#
#   bench/catalog_bench.sh BUILD_DIR [FILES] [RUNS]   FILES default "10000 100000", RUNS 7
#   BEFORE=OLD_BUILD_DIR bench/catalog_bench.sh BUILD_DIR   (an older build timed beside)
#   CORES=0,1 bench/catalog_bench.sh BUILD_DIR                (pinned to those cores)
set -euo pipefail
build=${1:?usage: bench/catalog_bench.sh BUILD_DIR [FILES] [RUNS]}
CATALOG=${2:-10000 100000} RUNS=${3:-7} exec "$(dirname "$0")/copy_bench.sh" "$build" catalog
