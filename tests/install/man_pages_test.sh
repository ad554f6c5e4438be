#!/usr/bin/env bash
# The manual pages render without a warning, and each names every verb and
# option that its program's --help names, so the pages stay true to the
# programs as options are added.
#
#   tests/install/man_pages_test.sh DOCS_DIR VELMAR_CLI [VELMAR]
set -uo pipefail

docs=${1:?usage: man_pages_test.sh DOCS_DIR VELMAR_CLI [VELMAR]}
cli=${2:?usage: man_pages_test.sh DOCS_DIR VELMAR_CLI [VELMAR]}
window=${3:-}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The option and verb words of a help text: --long, -s, and the verb of
# each "  velmar-cli VERB" line.
help_words() {
  grep -oE -- '(^|[][ ,|])--?[a-z][a-z-]*' | sed -E 's/^[][ ,|]//' | sort -u
  printf '%s\n' "$1" | awk '/^  velmar-cli [a-z]/ {print $2}'
}

check_page() {
  local page=$1 help=$2 rendered warnings word
  if [[ ! -f $page ]]; then
    fail "$page is missing"
    return
  fi
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] && echo "ok: $page renders without a warning" || fail "$page: $warnings"
  rendered=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null)
  while IFS= read -r word; do
    [[ -n $word ]] || continue
    grep -qF -- "$word" <<<"$rendered" || fail "--help names '$word', $(basename "$page") does not (add it there)"
  done < <(help_words "$help" <<<"$help")
  echo "checked: $(basename "$page") against --help"
}

check_page "$docs/velmar-cli.1" "$(LC_ALL=C "$cli" --help)"
if [[ -n $window ]]; then
  check_page "$docs/velmar.1" "$(env -u DISPLAY -u WAYLAND_DISPLAY LC_ALL=C "$window" --help)"
fi
((failures == 0)) || { echo "$failures manual page checks failed"; exit 1; }
