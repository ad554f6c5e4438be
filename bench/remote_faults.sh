#!/usr/bin/env bash
# Makes each fault of a run with an entry on another machine for real, over a
# private sshd on 127.0.0.1, and prints what velmar-cli said and what each side
# was left with. As root (it mounts a 1 MiB tmpfs for the full far disk):
#   bench/remote_faults.sh "$PWD/build/bin/velmar-cli"
set -u
CLI=${1:?velmar-cli}
base=$(mktemp -d /tmp/velmar-faults.XXXXXX)
k=$base/ssh; mkdir -p "$k" "$base/temp" "$base/state"
export TEMP=$base/temp LANG=C LC_ALL=C XDG_STATE_HOME=$base/state
# shellcheck source=bench/test_sshd.sh
source "$(dirname "$0")/test_sshd.sh"
trap 'kill $sshd_pid 2>/dev/null; umount $base/small 2>/dev/null; rm -rf $base' EXIT
start_test_sshd "$k" || exit 1
# A key the far side does not know, for the refused login.
ssh-keygen -q -t ed25519 -N '' -f "$k/other_key"
sed "s|$k/client_key|$k/other_key|" "$k/ssh_config" >"$k/ssh_other"
cp "$k/ssh_config" "$k/ssh_client"
export VELMAR_SSH="ssh -F $k/ssh_client" VELMAR_REMOTE_CLI=$CLI
W=$base/work S=$base/stick
fresh() { rm -rf "$W" "$S"; mkdir -p "$W" "$S"; }
setup() { printf 'Work=%s;\nBackup=%s;\n' "$W" "$1" > "$base/setup.def"; }
show() { # what, then the command's output and exit status
  echo "### $1"; shift
  "$@" > "$base/out" 2>&1; local rc=$?
  sed -e "s|$base|BASE|g" "$base/out" | grep -v '^$' | head -14; echo "exit status $rc"; echo
}
# This sshd's own far sides only: others on the machine are not ours to kill.
descendants() { local p; for p in $(pgrep -P "$1"); do echo "$p"; descendants "$p"; done; }
far_serves() { for p in $(descendants "$sshd_pid"); do grep -qa serve "/proc/$p/cmdline" 2>/dev/null && echo "$p"; done; }
sync_far() { "$CLI" --setup "$base/setup.def" sync Work Backup --batch --no-progress "$@"; }
fresh; echo a > "$W/a.txt"
setup "no-such-host.invalid:$S"
VELMAR_SSH="ssh -o BatchMode=yes" show "host unknown" sync_far
setup "far:$S"
VELMAR_SSH="ssh -F $k/ssh_other" show "authentication refused" sync_far
VELMAR_REMOTE_CLI= PATH=/usr/bin:/bin show "no velmar-cli on the far side's PATH" sync_far
VELMAR_REMOTE_CLI=/opt/none/velmar-cli show "a --remote-cli that is not there" sync_far
setup "127.0.0.2:$S"
VELMAR_SSH="ssh -o BatchMode=yes -o ConnectTimeout=3" show "host unreachable (nothing listens on port 22 of 127.0.0.2)" sync_far
setup "far:$S"
# Cuts: one big file slowed by --bwlimit, then the cut.
cut() { # what, what to kill, signal
  fresh; head -c 64M /dev/urandom > "$W/big.bin"; echo old > "$S/old.txt"; for i in $(seq 50); do echo $i > "$W/f$i.txt"; done
  ( sync_far --bwlimit 8M > "$base/cut.out" 2>&1; echo "exit status $?" >> "$base/cut.out" ) & local near=$!
  sleep 2
  case $2 in
    ssh) pkill -"$3" -f "^ssh -F $k/ssh_client" ;;
    far) victims=$(far_serves); kill -"$3" $victims ;;
    near) pkill -"$3" -f "^$CLI --setup $base/setup.def sync" ;;
  esac
  local t0=$EPOCHREALTIME
  [[ $2 == far ]] && echo "(killed far velmar-cli serve: $(echo $victims | wc -w) process(es))" >"$base/killed"
  wait $near 2>/dev/null
  echo "### $1"
  [[ -s $base/killed ]] && cat "$base/killed" && rm "$base/killed"
  sed -e "s|$base|BASE|g" "$base/cut.out" | grep -v '^$' | tail -8
  for _ in $(seq 50); do [[ -z $(far_serves) ]] && break; sleep 0.05; done
  echo "far velmar-cli serve still running after: $(far_serves | wc -l) process(es), $(python3 -c "print(round($EPOCHREALTIME-$t0,2))") s after the cut"
  echo "big.bin on the far side: $( [ -e "$S/big.bin" ] && stat -c %s "$S/big.bin" || echo absent); staged files left: $(find "$S" -name '*velmar*' -o -name '.~*' | grep -v velmarignore | wc -l)"
  sync_far > "$base/again" 2>&1; echo "the next run: exit status $? — $(grep Summary "$base/again")"
  cmp -s "$W/big.bin" "$S/big.bin" && echo "big.bin now equal to the sender's"; echo
}
cut "the connection cut mid-copy (ssh killed)" ssh KILL
cut "the far side killed (velmar-cli serve, SIGKILL)" far KILL
cut "the near side killed (SIGKILL)" near KILL
cut "the near side stopped with Ctrl-C (SIGINT)" near INT
# A full far disk: the far recipient on a 1 MiB tmpfs.
fresh; mkdir -p "$base/small"
if mount -t tmpfs -o size=1m tmpfs "$base/small"; then
  head -c 3M /dev/urandom > "$W/b-big.bin"; echo small > "$W/a-small.txt"
  setup "far:$base/small"
  show "a full disk on the far side (1 MiB tmpfs)" sync_far
  echo "on the far side: $(ls "$base/small" | tr '\n' ' ')"; echo
fi
