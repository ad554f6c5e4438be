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

# The schedules' user units: where the user's systemd looks, valid to
# systemd-analyze verify (their manual page found in the unpacked root), and
# the instance split into the two entry names as arguments, never as shell
# text.
units=$root/usr/lib/systemd/user
for unit in velmar-sync@.service velmar-sync@.timer velmar-watch@.service; do
  [[ -f $units/$unit ]] || fail "no $unit in usr/lib/systemd/user"
done
if command -v systemd-analyze >/dev/null && command -v systemd-escape >/dev/null; then
  mkdir -p "$work/units" "$work/runtime"
  chmod 700 "$work/runtime"
  instance=$(systemd-escape 'My-Work/Stick')
  for unit in velmar-sync@.service velmar-sync@.timer velmar-watch@.service; do
    cp "$units/$unit" "$work/units/"
    ln -s "$unit" "$work/units/${unit/@/@$instance}"
  done
  (cd "$work/units" && MANPATH=$root/usr/share/man XDG_RUNTIME_DIR=$work/runtime \
    systemd-analyze --user verify ./*@"$instance".*) >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log"; fail "systemd-analyze verify"; }
  echo "systemd-analyze verify: velmar-sync@$instance.service, .timer, velmar-watch@$instance.service"
  # ExecStart as systemd runs it: $$ is $, %% is %, %I the unescaped instance.
  mkdir -p "$work/fakebin"
  printf '#!/bin/sh\nprintf "[%%s]" "$@" >"%s"\n' "$work/args" >"$work/fakebin/velmar-cli"
  chmod +x "$work/fakebin/velmar-cli"
  check_split() {  # UNIT ESCAPED-INSTANCE EXPECTED-ARGUMENTS
    local line words
    line=$(sed -n 's/^ExecStart=//p' "$units/$1")
    line=${line//'$$'/'$'}
    line=${line//'%%'/'%'}
    line=${line//'%I'/"'$(systemd-escape --unescape -- "$2")'"}
    rm -f "$work/args" "$work/ran"
    (cd "$work" && eval "PATH=$work/fakebin:\$PATH exec $line") || fail "ExecStart of $1 for $2"
    [[ $(cat "$work/args") == "$3" ]] || fail "$1 for $2 ran velmar-cli $(cat "$work/args")"
    [[ ! -e $work/ran ]] || fail "$1 for $2 ran a name as a command"
  }
  check_split velmar-sync@.service "$instance" '[sync][--batch][--no-progress][--][My-Work][Stick]'
  check_split velmar-watch@.service "$instance" '[watch][--batch][--no-progress][--][My-Work][Stick]'
  hostile=$(systemd-escape 'Work/$(touch ran)`touch ran`')
  check_split velmar-sync@.service "$hostile" '[sync][--batch][--no-progress][--][Work][$(touch ran)`touch ran`]'
  echo "units: the instance gives the two entry names as they are"
else
  echo "systemd-analyze is not installed: the units' check is skipped"
fi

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
