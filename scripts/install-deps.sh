#!/usr/bin/env bash
# Installs the Debian packages a step needs, and nothing more:
#
#   scripts/install-deps.sh run       building and running (make build, make run)
#   scripts/install-deps.sh package   the above, and what make package needs
#   scripts/install-deps.sh test      all of it, and the test tools (make test)
#
# Without an argument, everything (test). Quiet and quick when all is there.
set -euo pipefail

# The icons are rendered with rsvg-convert; the window's Help and License
# buttons open their texts with xdg-open; velmar-cli --json writes with
# nlohmann's JSON library. Remote entries reach the far side with the
# system's ssh, compress its catalog with zstd and compare contents (and
# tell moved files) by XXH3 hashes.
run=(build-essential cmake pkg-config libwxgtk3.2-dev librsvg2-bin xdg-utils nlohmann-json3-dev
     openssh-client libzstd-dev libxxhash-dev)
# dpkg-shlibdeps (dpkg-dev) finds the dependencies; CPack looks at the
# binaries with file.
package=(dpkg-dev file)
test=(
  libgtest-dev libgmock-dev libx11-dev
  xvfb xauth openbox imagemagick x11-apps xdotool
  clang libclang-rt-14-dev clang-format
  rsync time python3 dosfstools exfatprogs
  openssh-server rclone
  lintian appstream desktop-file-utils man-db systemd locales
)
# The lists' order is tested under these locales (locale-gen makes them).
test_locales=(de_DE.UTF-8 en_US.UTF-8)

case ${1:-test} in
  run) packages=("${run[@]}") ;;
  package) packages=("${run[@]}" "${package[@]}") ;;
  test) packages=("${run[@]}" "${package[@]}" "${test[@]}") ;;
  *) echo "usage: scripts/install-deps.sh [run|package|test]" >&2; exit 2 ;;
esac

# The locales the tests sort in, made where they are missing.
missing_locales() {
  local wanted have
  have=$(locale -a 2>/dev/null | tr 'A-Z' 'a-z' | sed 's/utf-8$/utf8/')
  for wanted in "${test_locales[@]}"; do
    wanted=$(tr 'A-Z' 'a-z' <<<"$wanted" | sed 's/utf-8$/utf8/')
    grep -qx "$wanted" <<<"$have" || return 0
  done
  return 1
}
make_locales() {
  [[ ${1:-test} == test ]] && missing_locales || return 0
  echo "Making locales: ${test_locales[*]}"
  local sudo="" wanted
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  for wanted in "${test_locales[@]}"; do
    $sudo grep -qx "$wanted UTF-8" /etc/locale.gen 2>/dev/null ||
      echo "$wanted UTF-8" | $sudo tee -a /etc/locale.gen >/dev/null
  done
  $sudo locale-gen >/dev/null
}

# One dpkg-query for all of them: a package it does not know prints nothing.
mapfile -t installed < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
                         awk '$NF == "installed" {print $1}')
missing=()
for p in "${packages[@]}"; do
  [[ " ${installed[*]} " == *" $p "* ]] || missing+=("$p")
done
if [[ ${#missing[@]} -eq 0 ]]; then
  make_locales "${1:-test}"
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "need root to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
make_locales "${1:-test}"
