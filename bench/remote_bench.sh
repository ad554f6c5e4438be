#!/usr/bin/env bash
# velmar-cli to an entry on another machine against rsync over ssh, rclone
# over sftp and velmar-cli over sshfs, all through one sshd on 127.0.0.1 (own
# keys, an unprivileged port), of FILES small files:
#   first    an empty recipient         rsync -a -e ssh
#   update   10% older, 10% missing     rsync -rt --update -e ssh
#   nothing  an equal recipient         rsync -rt --update -e ssh
#   verify   an equal recipient, every  rsync -rcn -e ssh (velmar-cli sync
#            file's bytes compared       --checksum, rclone check)
# The recipient is restored before every run, outside the timing; the tools
# take their turns round by round (RUNS rounds), the median counts. Each run
# gives its time, and the CPU seconds (user + system) and peak resident set
# of the near side and of the far side (velmar-cli serve, rsync --server;
# rclone's and sshfs's far side is sshd's own sftp, not told). `local` is
# velmar-cli between two local trees: the memory the far figures are held
# against.
#
# CORES=0,1 (the default) pins sshd, both sides and every tool there;
# CORES=all leaves them the whole machine. BEFORE=DIR runs DIR/bin/velmar-cli
# too, as `before`, on both sides. FAR_WRAP / NEAR_WRAP put a command before
# velmar-cli on that side (e.g. FAR_WRAP="strace -f -c -w -o /tmp/far.txt").
# rclone checks every copy's hash with a command on the far side, a session
# each: --sftp-disable-hashcheck spares it that. VERIFY=verb measures
# `velmar-cli verify` instead of `sync --checksum` (BEFORE keeps the latter).
#
#   bench/remote_bench.sh [VELMAR_CLI]   (default: build/bin/velmar-cli)
#   FILES=100000 RUNS=2 BEFORE=/work/before/build bench/remote_bench.sh
#   CASES="first nothing" TOOLS="velmar rsync" CORES=all bench/remote_bench.sh
set -euo pipefail

cli=$(realpath "${1:-build/bin/velmar-cli}")
[[ -x $cli ]] || { echo "no velmar-cli at $cli" >&2; exit 1; }
files=${FILES:-10000}
runs=${RUNS:-3}
cores=${CORES:-0,1}
cases=${CASES:-first update nothing verify}
tools=${TOOLS:-velmar before rsync rclone sshfs local}
here=$(cd "$(dirname "$0")" && pwd)
before=
if [[ -n ${BEFORE:-} ]]; then
  before=$(realpath "$BEFORE/bin/velmar-cli")
  [[ -x $before ]] || { echo "no velmar-cli at $before" >&2; exit 1; }
fi
for tool in rsync rclone taskset /usr/sbin/sshd ssh-keygen /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
pin=(taskset -c "$cores")
[[ $cores == all ]] && pin=()

base=$(mktemp -d "${BENCH_DIR:-/tmp}/velmar-remote-bench.XXXXXX")
sshd_pid=
mounted=
cleanup() {
  [[ -n $mounted ]] && fusermount -u "$mounted" 2>/dev/null
  [[ -n $sshd_pid ]] && kill "$sshd_pid" 2>/dev/null
  rm -rf "$base"
}
trap cleanup EXIT
export TEMP=$base/temp LANG=C LC_ALL=C XDG_STATE_HOME=$base/state
mkdir -p "$TEMP" "$base/ssh" "$base/figures"

# The sshd, as the tests start theirs.
k=$base/ssh
# shellcheck source=bench/test_sshd.sh
source "$(dirname "$0")/test_sshd.sh"
start_test_sshd "$k" "${pin[@]}" || exit 1
ssh_command="ssh -F $k/ssh_config"
export RCLONE_CONFIG_FAR_TYPE=sftp RCLONE_CONFIG_FAR_HOST=127.0.0.1 RCLONE_CONFIG_FAR_PORT=$port \
  RCLONE_CONFIG_FAR_USER=$(id -un) RCLONE_CONFIG_FAR_KEY_FILE=$k/client_key \
  RCLONE_CONFIG_FAR_KNOWN_HOSTS_FILE=$k/known_hosts

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

# What every tool pays before its first byte, and what the cipher costs:
# a session that runs `true`, and 256 MiB through `cat`.
session=$(for _ in $(seq 5); do
  s=$EPOCHREALTIME; "${pin[@]}" ssh -F "$k/ssh_config" far true; e=$EPOCHREALTIME
  awk -v a="$s" -v b="$e" 'BEGIN { printf "%.3f\n", b - a }'
done | median)
s=$EPOCHREALTIME
head -c 268435456 /dev/zero | "${pin[@]}" ssh -T -F "$k/ssh_config" far 'cat >/dev/null'
e=$EPOCHREALTIME
carried=$(awk -v a="$s" -v b="$e" 'BEGIN { printf "%.0f", 256 / (b - a) }')
echo "ssh alone: a session ${session}s, $carried MiB/s through it ($(ssh -F "$k/ssh_config" -G far | awk '$1 == "ciphers" { print $2 }' | cut -d, -f1))"

S=$base/sender R=$base/recipient M=$base/mnt
echo "building $files files ..."
python3 "$here/make_tree.py" "$S" small "$files" >/dev/null
cp -a "$S" "$base/update.pristine"
python3 "$here/make_tree.py" "$base/update.pristine" update "$files" >/dev/null
cat >"$base/setup.def" <<SETUP
Work=$S;
FarRecipient=far:$R;
MountRecipient=$M;
LocalRecipient=$R;
SETUP

if [[ " $tools " == *" sshfs "* ]]; then
  mkdir -p "$M" "$R"
  if command -v sshfs >/dev/null && "${pin[@]}" sshfs -F "$k/ssh_config" "far:$R" "$M" 2>"$base/sshfs.err"; then
    mounted=$M
  else
    echo "sshfs: no mount here ($(tr '\n' ' ' <"$base/sshfs.err" 2>/dev/null)); its rows are left out"
    tools=${tools//sshfs/}
  fi
fi
[[ -z $before ]] && tools=${tools//before/}

# A far side's program that tells its CPU and peak memory in FILE.$$.
far_program() {  # NAME PROGRAM
  cat >"$base/far-$1" <<WRAP
#!/bin/sh
exec /usr/bin/time -f '%U %S %M' -o "$base/figures/far.\$\$" ${FAR_WRAP:-} "$2" "\$@"
WRAP
  chmod +x "$base/far-$1"
}
far_program velmar "$cli"
[[ -n $before ]] && far_program before "$before"
far_program rsync "$(command -v rsync)"

# restore CASE: the recipient as the case starts it. Over sshfs the tree is
# the same one, emptied in place: the mount stays.
restore() {
  if [[ -n $mounted ]]; then
    find "$R" -mindepth 1 -delete
  else
    rm -rf "$R"
    mkdir -p "$R"
  fi
  case $1 in
    update) cp -a "$base/update.pristine/." "$R" ;;
    nothing | verify) cp -a "$S/." "$R" ;;
  esac
  sync
}

velmar_run() {  # CLI FAR_PROGRAM ENTRY CASE
  local verb=(sync Work "$3" --batch --no-progress)
  [[ $4 == verify ]] && verb+=(--checksum)
  [[ $4 == verify && ${VERIFY:-} == verb && $1 != "$before" ]] && verb=(verify Work "$3" --no-progress)
  VELMAR_SSH=$ssh_command VELMAR_REMOTE_CLI=$2 "${near[@]}" "${pin[@]}" ${NEAR_WRAP:-} \
    "$1" --setup "$base/setup.def" "${verb[@]}" >"$base/out.txt"
}

# run TOOL CASE: one run, "seconds near-cpu near-kib far-cpu far-kib". The
# near side is the tool with its ssh, as GNU time sees it.
near=(/usr/bin/time -f '%U %S %M' -o "$base/near.txt")
run() {
  local start end far=- farkib=- how
  restore "$2"
  rm -f "$base/figures/"* "$base/near.txt"
  start=$EPOCHREALTIME
  ( ## the tool
    case $1 in
      velmar) velmar_run "$cli" "$base/far-velmar" FarRecipient "$2" ;;
      before) velmar_run "$before" "$base/far-before" FarRecipient "$2" ;;
      local) velmar_run "$cli" - LocalRecipient "$2" ;;
      sshfs) velmar_run "$cli" - MountRecipient "$2" ;;
      rsync)
        how=(-rt --update)
        [[ $2 == first ]] && how=(-a)
        [[ $2 == verify ]] && how=(-rcn)
        "${near[@]}" "${pin[@]}" rsync "${how[@]}" -e "$ssh_command" --rsync-path="$base/far-rsync" "$S/" "far:$R/" ;;
      rclone)
        if [[ $2 == verify ]]; then
          "${near[@]}" "${pin[@]}" rclone check --checkers 16 "$S" "far:$R"
        else
          "${near[@]}" "${pin[@]}" rclone copy --transfers 8 --checkers 16 --sftp-disable-hashcheck "$S" "far:$R"
        fi ;;
    esac
  ) >"$base/out.txt" 2>"$base/err.txt" &
  local runner=$! hwm=0 tool_pid
  # GNU time's peak is the largest of the tool and its ssh: the tool's own
  # is read from /proc while it runs (the high-water mark only grows).
  while kill -0 "$runner" 2>/dev/null; do
    for tool_pid in $(pgrep -P "$(pgrep -P "$runner" | head -1)" 2>/dev/null); do
      [[ $(cat "/proc/$tool_pid/comm" 2>/dev/null) == ssh ]] && continue
      local now
      now=$(awk '/^VmHWM/ { print $2 }' "/proc/$tool_pid/status" 2>/dev/null || echo 0)
      ((${now:-0} > hwm)) && hwm=$now
    done
    sleep 0.01
  done
  wait "$runner" || { echo "$1 $2 failed:" >&2; cat "$base/err.txt" "$base/out.txt" >&2; }
  end=$EPOCHREALTIME
  if compgen -G "$base/figures/far.*" >/dev/null; then
    read -r far farkib < <(awk '{ c += $1 + $2; if ($3 > m) m = $3 } END { printf "%.2f %d\n", c, m }' "$base/figures/far."*)
  fi
  local mine
  mine=$(awk -v hwm="$hwm" '{ printf "%.2f %d", $1 + $2, hwm }' "$base/near.txt" 2>/dev/null || echo "- -")
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }') $mine $far $farkib"
}

echo "remote_bench: $(date -u '+%F %T UTC'), $files files, cores $cores, $runs rounds, load:$(uptime | sed 's/.*load average//')"
echo "tools: $tools"
for c in $cases; do
  for round in $(seq "$runs"); do
    for tool in $tools; do
      # rclone check over sftp hashes with a far command a file (2,000
      # files: 101 s): RCLONE_VERIFY=1 lets it run.
      [[ $tool == rclone && $c == verify && -z ${RCLONE_VERIFY:-} ]] && continue
      echo "$c $tool $round $(run "$tool" "$c")" >>"$base/rounds.txt"
    done
  done
done
echo
printf '| case | tool | seconds | ×rsync | near CPU s | near peak MiB | far CPU s | far peak MiB |\n|---|---|---:|---:|---:|---:|---:|---:|\n'
column() { awk -v n="$1" '{ print $n }' "$base/these.txt" | median; }
mib() { [[ $1 == - ]] && echo - || awk -v m="$1" 'BEGIN { printf "%.1f", m / 1024 }'; }
for c in $cases; do
  rs=$(awk -v c="$c" '$1 == c && $2 == "rsync" { print $4 }' "$base/rounds.txt" | median)
  for tool in $tools; do
    awk -v c="$c" -v t="$tool" '$1 == c && $2 == t' "$base/rounds.txt" >"$base/these.txt"
    [[ -s $base/these.txt ]] || continue
    s=$(column 4)
    ratio=-
    [[ -n $rs ]] && ratio=$(awk -v a="$s" -v b="$rs" 'BEGIN { printf "%.2f", a / b }')
    printf '| %s | %s | %.2f | %s | %s | %s | %s | %s |\n' "$c" "$tool" "$s" "$ratio" "$(column 5)" \
      "$(mib "$(column 6)")" "$(column 7)" "$(mib "$(column 8)")"
  done
done
echo "($files files, median of $runs rounds, cores $cores, load:$(uptime | sed 's/.*load average//'))"
[[ -n ${KEEP_ROUNDS:-} ]] && cp "$base/rounds.txt" "$KEEP_ROUNDS"
exit 0
