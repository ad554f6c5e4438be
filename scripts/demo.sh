#!/usr/bin/env bash
# `make run`: makes the demo folder in BUILD_DIR and starts the window on it,
# or, without a display, shows the console front end working on it.
#
#   scripts/demo.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: scripts/demo.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
cli=$(cd "$build" && pwd)/bin/velmar-cli
[[ -x $cli ]] || { echo "no $cli: build first (make build)" >&2; exit 1; }
demo=$("$here/make-demo.sh" "$build")

# With a desktop, the window itself on the demo setup: setup.def is found in
# the current directory (nothing lies beside the program).
window=$(cd "$build" && pwd)/bin/velmar
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -x $window ]]; then
  echo "Velmar window on $demo/setup.def (Cancel or the close box ends it)"
  cd "$demo" && exec "$window"
fi
[[ -x $window ]] && echo "No display for the window (DISPLAY is unset): the console front end instead."

show() {
  echo
  echo "\$ velmar-cli $*"
  "$cli" "$@" || echo "(exit status $?)"
}

echo "Velmar demo in $demo"
echo "setup.def:"
sed 's/^/    /' "$demo/setup.def"

cd "$demo"
show --setup setup.def list
show --setup setup.def catalog Sender liste1.txt
echo "liste1.txt, one 293-byte record a file (date, time, size, path, '#' fill):"
cut -c1-100 liste1.txt | sed 's/^/    /; s/$/.../'
show --setup setup.def catalog Recipient liste2.txt --no-subdirs

cat <<TEXT

Try more (in $demo):
    cd $demo
    $cli --help
    $cli --setup setup.def catalog Recipient liste2.txt
    $cli --setup setup.def sync Sender Recipient
        (asks before each copy; answer y or n)
    touch recipient.lock
        (now the guard entry ExRecipient refuses every run with Recipient)
TEXT
