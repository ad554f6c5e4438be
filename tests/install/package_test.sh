#!/usr/bin/env bash
# The Debian package as a user gets it: built from this build directory with
# CPack, unpacked into a scratch root with dpkg -x, and the unpacked programs
# run from there (velmar-cli --version, a sync whose copies go through the
# unpacked xcopy, the window's --version); lintian must find no error and no
# unhardened program.
#
#   tests/install/package_test.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:?usage: package_test.sh BUILD_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
debs=("$work"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}
echo "package: $(basename "$deb") ($(stat -c %s "$deb") bytes)"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == velmar ]] || fail "Package: $(field Package)"
[[ $(field Version) == 0.6~b ]] || fail "Version: $(field Version)"
[[ $(field Section) == utils ]] || fail "Section: $(field Section)"
[[ $(field Depends) == *libc6* ]] || fail "Depends without libc6 (shlibdeps?): $(field Depends)"
echo "Depends: $(field Depends)"

root=$work/root
dpkg -x "$deb" "$root"
[[ -s $root/usr/share/doc/velmar/copyright ]] || fail "no usr/share/doc/velmar/copyright"
for man in "$root"/usr/share/man/man1/*.1.gz; do
  [[ -e $man ]] || fail "no manual page"
done
for program in "$root"/usr/lib/velmar/*; do
  [[ -x $program && ! -d $program && ! -L $program ]] || continue
  if readelf -S "$program" | grep -Eq '\.(symtab|debug_info)'; then fail "not stripped: $program"; fi
done
# One copy program under both names, one copy of each text.
[[ $(readlink "$root/usr/lib/velmar/xcopy32") == xcopy ]] || fail "xcopy32 is no link to xcopy"
[[ -f $root/usr/lib/velmar/xcopy && ! -L $root/usr/lib/velmar/xcopy ]] || fail "no program xcopy"
for text in readme liesmich license lizenz; do
  [[ -f $root/usr/share/doc/velmar/$text.TXT && ! -L $root/usr/share/doc/velmar/$text.TXT ]] ||
    fail "no $text.TXT in usr/share/doc/velmar"
  if [[ -e $root/usr/bin/velmar ]]; then
    [[ -L $root/usr/lib/velmar/$text.TXT && -f $root/usr/lib/velmar/$text.TXT ]] ||
      fail "usr/lib/velmar/$text.TXT is no link to the doc directory's"
  fi
done
[[ -s $root/usr/share/doc/velmar/examples/setup.def ]] || fail "no example setup.def"
# The programs carry Debian's hardening: bound at start, read-only
# relocations, fortified calls.
for program in "$root"/usr/lib/velmar/*; do
  [[ -f $program && ! -L $program && -x $program ]] || continue
  readelf -d "$program" | grep -q 'BIND_NOW' || fail "not bound at start (-z now): $program"
  readelf -l "$program" | grep -q 'GNU_RELRO' || fail "no read-only relocations: $program"
done

version=$("$root/usr/bin/velmar-cli" --version)
echo "unpacked velmar-cli --version: $version"
[[ $version == "velmar-cli (Velmar) 0.6b" ]] || fail "velmar-cli --version printed '$version'"
if [[ -e $root/usr/bin/velmar ]]; then
  version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/velmar" --version)
  echo "unpacked velmar --version: $version"
  [[ $version == "velmar (Velmar) 0.6b" ]] || fail "velmar --version printed '$version'"
fi

# A small tree into an empty recipient: the whole copy is the unpacked xcopy's
# work, which the program must find beside itself. Then one newer file, which
# the program copies itself.
mkdir -p "$work/tree/sender/sub" "$work/tree/recipient" "$work/tmp"
echo one >"$work/tree/sender/a.txt"
echo two >"$work/tree/sender/sub/b.txt"
touch -d '2024-03-01 09:00' "$work/tree/sender/a.txt" "$work/tree/sender/sub/b.txt"
printf 'Sender=%s\nRecipient=%s\n' "$work/tree/sender" "$work/tree/recipient" >"$work/setup.def"
sync_tree() {
  (cd "$work" && env -i PATH=/usr/bin:/bin HOME="$work" TEMP="$work/tmp" LANG=C \
    "$root/usr/bin/velmar-cli" --setup "$work/setup.def" sync Sender Recipient --quiet --yes) \
    >"$work/sync.log" 2>&1 || { cat "$work/sync.log"; fail "sync exited with $?"; }
}
sync_tree
diff -r "$work/tree/sender" "$work/tree/recipient" || fail "the first sync left the trees different"
echo three >"$work/tree/sender/sub/b.txt"
sync_tree
diff -r "$work/tree/sender" "$work/tree/recipient" || fail "the second sync left the trees different"
echo "unpacked velmar-cli sync: both runs brought the recipient up to date"

if ! command -v lintian >/dev/null; then
  echo "lintian is not installed: its check is skipped (scripts/install-deps.sh test installs it)"
  exit 0
fi
# Run as root here, lintian says so; that line is no finding. Every tag is
# shown (-I --pedantic); errors and any hardening tag fail.
status=0
findings=$(lintian --pedantic -I --fail-on error "$deb" 2>&1) || status=$?
grep -v 'running with root privileges' <<<"$findings" || true
((status == 0)) || fail "lintian found errors (status $status)"
if grep -q 'hardening-' <<<"$findings"; then fail "lintian found the programs unhardened"; fi
echo "lintian: no error, no hardening tag"
