#!/usr/bin/env bash
# Runs a window test program on the desktop's display, or, when there is
# none, on a virtual X server of its own (xvfb-run).
export NO_AT_BRIDGE=1
if [[ -n "${DISPLAY:-}" ]]; then
  exec "$@"
fi
if ! command -v xvfb-run >/dev/null; then
  echo "no DISPLAY and no xvfb-run: install xvfb (scripts/install-deps.sh)" >&2
  exit 1
fi
# The tests run in parallel, each with a server of its own: a random first
# server number keeps two of them from racing for the same one.
exec xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1024x768x24 -nolisten tcp" "$@"
