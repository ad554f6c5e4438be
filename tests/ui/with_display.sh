#!/usr/bin/env bash
# Runs a window test program on the desktop's display, or, when there is
# none, on a virtual X server of its own (xvfb-run). Listing the tests
# (--gtest_list_tests, as ctest does before it runs them) needs no display.
export NO_AT_BRIDGE=1
if [[ -n "${DISPLAY:-}" || " ${*:2} " == *" --gtest_list_tests "* ]]; then
  exec "$@"
fi
if ! command -v xvfb-run >/dev/null; then
  echo "no DISPLAY and no xvfb-run: install xvfb (scripts/install-deps.sh)" >&2
  exit 1
fi
# The tests run in parallel, each with a server of its own. Two of them can
# still pick the same free server number; the one whose server then fails to
# start never reaches the program (no marker) and tries again.
marker=$(mktemp)
trap 'rm -f "$marker"' EXIT
for attempt in 1 2 3 4 5; do
  rm -f "$marker"
  xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1024x768x24 -nolisten tcp" \
    bash -c 'touch "$0" && exec "$@"' "$marker" "$@"
  status=$?
  [[ -e $marker ]] && exit $status
  echo "with_display.sh: the virtual X server did not start (attempt $attempt)" >&2
  sleep 0.$((RANDOM % 10))
done
exit 1
