#!/usr/bin/env bash
# The AppStream metainfo and the desktop entry pass their validators.
#
#   tests/install/metainfo_test.sh METAINFO DESKTOP_FILE
set -uo pipefail

metainfo=${1:?usage: metainfo_test.sh METAINFO DESKTOP_FILE}
desktop=${2:?usage: metainfo_test.sh METAINFO DESKTOP_FILE}
status=0
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net --pedantic "$metainfo" || status=1
else
  echo "appstreamcli is not installed: the metainfo check is skipped"
fi
if command -v desktop-file-validate >/dev/null; then
  out=$(desktop-file-validate "$desktop" 2>&1) || status=1
  [[ -z $out ]] && echo "desktop-file-validate: no finding" || { echo "$out"; status=1; }
else
  echo "desktop-file-validate is not installed: the desktop entry check is skipped"
fi
exit $status
