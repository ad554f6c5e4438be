#!/usr/bin/env bash
# `make install` and `make uninstall`: installs the build under PREFIX, or
# removes what that install wrote, file by file as its install manifest lists
# it, then the directories of ours it leaves empty. The manifest is kept as
# BUILD_DIR/velmar-installed.txt (or MANIFEST), where no later cmake --install
# or cpack run replaces it. sudo is used only where the user may not write.
#
#   scripts/install.sh install BUILD_DIR PREFIX
#   scripts/install.sh uninstall BUILD_DIR
set -euo pipefail

verb=${1:?usage: scripts/install.sh install BUILD_DIR PREFIX | uninstall BUILD_DIR}
build=${2:?usage: scripts/install.sh install BUILD_DIR PREFIX | uninstall BUILD_DIR}
manifest=${MANIFEST:-$build/velmar-installed.txt}

# sudo in front of a command that writes below $1, unless the user may.
as_needed() {
  local dir=$1
  shift
  while [[ ! -e $dir ]]; do dir=$(dirname "$dir"); done
  if [[ -w $dir || $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

case $verb in
  install)
    prefix=${3:?usage: scripts/install.sh install BUILD_DIR PREFIX}
    as_needed "$prefix" cmake --install "$build" --prefix "$prefix"
    cp "$build/install_manifest.txt" "$manifest"
    echo "Installed under $prefix; make uninstall removes it again ($manifest lists every file)."
    ;;
  uninstall)
    [[ -f $manifest ]] || { echo "no $manifest: nothing was installed from this build" >&2; exit 1; }
    dirs=()
    while IFS= read -r file || [[ -n $file ]]; do
      [[ -n $file ]] || continue
      if [[ -e $file || -L $file ]]; then
        as_needed "$(dirname "$file")" rm -f -- "$file"
        echo "Removed: $file"
      fi
      dirs+=("$(dirname "$file")")
    done <"$manifest"
    # Our own directories (lib/velmar, share/doc/velmar and its examples),
    # deepest first, once empty; rmdir leaves one that still holds a file.
    mapfile -t dirs < <(printf '%s\n' "${dirs[@]}" | grep '/velmar\(/\|$\)' | sort -ru)
    for dir in "${dirs[@]}"; do
      [[ -d $dir ]] && as_needed "$dir" rmdir --ignore-fail-on-non-empty -- "$dir"
    done
    rm -f "$manifest"
    echo "Uninstalled."
    ;;
  *) echo "usage: scripts/install.sh install BUILD_DIR PREFIX | uninstall BUILD_DIR" >&2; exit 2 ;;
esac
