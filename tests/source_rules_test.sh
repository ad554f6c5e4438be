#!/usr/bin/env bash
# Drift the build catches: every C++ source of the tree as clang-format
# (with the tree's .clang-format) writes it, the engine and the programs of
# tools/ including nothing of the window, of wxWidgets or of the OS (only the
# C++ library and the floors below them; the engine only the platform's
# interface, not platform/posix/), and the platform layer nothing of the
# engine, the window, the console or the programs. Sources are those git tracks, or every one below
# the source directories where the tree is no git work tree. Without
# clang-format (or with another major version than the sources are written
# with), the format half says so and is skipped.
#
#   tests/source_rules_test.sh SOURCE_DIR
set -uo pipefail

root=$(cd "${1:?usage: source_rules_test.sh SOURCE_DIR}" && pwd)
cd "$root" || exit 1
# The major version of clang-format the sources are formatted with (Debian 12's).
format_version=14
clang_format=${CLANG_FORMAT:-clang-format}
skipped=77
failed=0
# Headers of libraries, not of the system, that a floor may include.
libraries="xxhash.h zstd.h nlohmann/json.hpp"

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t sources < <(git ls-files -- '*.cpp' '*.h' '*.cc' '*.hpp')
else
  mapfile -t sources < <(find bench cli engine platform tests tools ui \
    -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.cc' -o -name '*.hpp' \) 2>/dev/null | sort)
fi
# A tracked file removed in the work tree is not there to be read.
present=()
for file in "${sources[@]}"; do [ -f "$file" ] && present+=("$file"); done
sources=("${present[@]}")

# The include lines of the sources below DIR: FILE:LINE:the included name.
includes() {
  local dir=$1 file
  for file in "${sources[@]}"; do
    [[ $file == "$dir"/* ]] || continue
    grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$file" |
      sed -E "s|^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*([<\"][^>\"]*[>\"]).*|$file:\1:\2|"
  done
}

# The engine, and the programs above it: the C++ library (a name without
# '.' or '/') and the floors below them; the system is reached through
# platform/.
for floor in engine tools; do
  while IFS= read -r hit; do
    [ -n "$hit" ] || continue
    name=${hit##*:}
    case $name in
      '"platform/posix/'*) [ "$floor" = tools ] && continue ;;
      '"engine/'* | '"platform/'*) continue ;;
      '"tools/'*) [ "$floor" = tools ] && continue ;;
      '<'*)
        bare=${name#<}
        bare=${bare%>}
        [[ $bare != *.* && $bare != */* ]] && continue
        # The libraries the engine is built with (scripts/install-deps.sh).
        [[ " $libraries " == *" $bare "* ]] && continue
        ;;
    esac
    echo "$hit: $floor/ includes only the C++ library and the floors below it"
    failed=1
  done < <(includes "$floor")
done

# The platform layer: nothing above it.
while IFS= read -r hit; do
  [ -n "$hit" ] || continue
  name=${hit##*:}
  case $name in
    '"engine/'* | '"ui/'* | '"cli/'* | '"tools/'*)
      echo "$hit: the platform layer includes nothing of engine/, ui/, cli/ or tools/"
      failed=1
      ;;
  esac
done < <(includes platform)

format_skipped=0
if ! command -v "$clang_format" >/dev/null 2>&1; then
  echo "SKIPPED: the format check: $clang_format is not installed (scripts/install-deps.sh test installs it)"
  format_skipped=1
elif ! "$clang_format" --version | grep -qE "version $format_version\."; then
  echo "SKIPPED: the format check: $("$clang_format" --version) is not version $format_version," \
    "which the sources are formatted with"
  format_skipped=1
else
  for file in "${sources[@]}"; do
    if ! "$clang_format" --style=file "$file" | cmp -s - "$file"; then
      echo "$file: differs from what clang-format makes of it (clang-format -i $file):"
      "$clang_format" --style=file "$file" | diff "$file" - | head -20
      failed=1
    fi
  done
fi

[ "$failed" -eq 0 ] || exit 1
[ "$format_skipped" -eq 0 ] || exit "$skipped"
echo "${#sources[@]} sources: formatted, and each floor includes only what it may"
