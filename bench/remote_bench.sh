#!/usr/bin/env bash
# velmar-cli to an entry on another machine against rsync over ssh and
# rclone over sftp, all through one sshd on 127.0.0.1 (own keys, an
# unprivileged port), the near side and sshd pinned to two cores: a first
# copy, an update (10% of the recipient older, 10% missing) and a run with
# nothing to do, of FILES small files, and a verify of the equal trees
# (velmar-cli verify, each side hashing its own files, against rsync -rcn). The recipient is restored before every
# run, outside the timing; each tool runs RUNS times, the median counts.
#
# rclone checks every copy's hash with a command on the far side, a
# session each, which makes it slower by far than its transfer:
# --sftp-disable-hashcheck spares it that, and it runs RCLONE_RUNS times (1).
#
#   bench/remote_bench.sh [VELMAR_CLI]   (default: build/bin/velmar-cli)
#   FILES=100000 RUNS=5 CORES=0-11 bench/remote_bench.sh
set -euo pipefail

cli=$(realpath "${1:-build/bin/velmar-cli}")
[[ -x $cli ]] || { echo "no velmar-cli at $cli" >&2; exit 1; }
files=${FILES:-10000}
runs=${RUNS:-3}
rclone_runs=${RCLONE_RUNS:-1}
cores=${CORES:-0,1}
here=$(cd "$(dirname "$0")" && pwd)
for tool in rsync rclone taskset /usr/sbin/sshd ssh-keygen; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done

base=$(mktemp -d "${BENCH_DIR:-/tmp}/velmar-remote-bench.XXXXXX")
sshd_pid=
cleanup() { [[ -n $sshd_pid ]] && kill "$sshd_pid" 2>/dev/null; rm -rf "$base"; }
trap cleanup EXIT
export TEMP=$base/temp LANG=C LC_ALL=C XDG_STATE_HOME=$base/state
mkdir -p "$TEMP" "$base/ssh"

# The sshd, as the tests start theirs.
k=$base/ssh
ssh-keygen -q -t ed25519 -N '' -f "$k/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$k/client_key"
cp "$k/client_key.pub" "$k/authorized_keys"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$k/sshd_config" <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $k/host_key
AuthorizedKeysFile $k/authorized_keys
PidFile $k/sshd.pid
StrictModes no
UsePAM no
PasswordAuthentication no
PermitRootLogin prohibit-password
LogLevel ERROR
Subsystem sftp internal-sftp
CONF
echo "[127.0.0.1]:$port $(cat "$k/host_key.pub")" >"$k/known_hosts"
cat >"$k/ssh_config" <<CONF
Host far
  HostName 127.0.0.1
  Port $port
  User $(id -un)
  IdentityFile $k/client_key
  IdentitiesOnly yes
  UserKnownHostsFile $k/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
CONF
[[ $(id -u) -eq 0 ]] && mkdir -p /run/sshd
taskset -c "$cores" /usr/sbin/sshd -D -e -f "$k/sshd_config" 2>"$k/sshd.log" &
sshd_pid=$!
for _ in $(seq 100); do ssh -F "$k/ssh_config" far true 2>/dev/null && break; sleep 0.05; done
ssh -F "$k/ssh_config" far true || { cat "$k/sshd.log"; exit 1; }
ssh_command="ssh -F $k/ssh_config"
export RCLONE_CONFIG_FAR_TYPE=sftp RCLONE_CONFIG_FAR_HOST=127.0.0.1 RCLONE_CONFIG_FAR_PORT=$port \
  RCLONE_CONFIG_FAR_USER=$(id -un) RCLONE_CONFIG_FAR_KEY_FILE=$k/client_key \
  RCLONE_CONFIG_FAR_KNOWN_HOSTS_FILE=$k/known_hosts

S=$base/sender R=$base/recipient
echo "building $files files ..."
python3 "$here/make_tree.py" "$S" small "$files" >/dev/null
cp -a "$S" "$base/update.pristine"
python3 "$here/make_tree.py" "$base/update.pristine" update "$files" >/dev/null
cat >"$base/setup.def" <<SETUP
Work=$S;
FarRecipient=far:$R;
SETUP

# restore CASE: the recipient as the case starts it.
restore() {
  rm -rf "$R"
  case $1 in
    first) mkdir -p "$R" ;;
    update) cp -a "$base/update.pristine" "$R" ;;
    nothing | verify) cp -a "$S" "$R" ;;
  esac
  sync
}

# run TOOL CASE: one timed run, seconds on standard output.
run() {
  local start end
  restore "$2"
  start=$(date +%s.%N)
  case $1 in
    velmar)
      local verb=(sync Work FarRecipient --batch --no-progress)
      [[ $2 == verify ]] && verb=(verify Work FarRecipient --no-progress)
      VELMAR_SSH=$ssh_command VELMAR_REMOTE_CLI=$cli taskset -c "$cores" \
        "$cli" --setup "$base/setup.def" "${verb[@]}" >/dev/null ;;
    rsync)
      if [[ $2 == verify ]]; then
        taskset -c "$cores" rsync -rcn -e "$ssh_command" "$S/" "far:$R/" >/dev/null
      elif [[ $2 == first ]]; then
        taskset -c "$cores" rsync -a -e "$ssh_command" "$S/" "far:$R/"
      else
        taskset -c "$cores" rsync -rt --update -e "$ssh_command" "$S/" "far:$R/"
      fi ;;
    rclone) taskset -c "$cores" rclone copy --transfers 8 --checkers 16 --sftp-disable-hashcheck \
              "$S" "far:$R" 2>/dev/null ;;
  esac
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

ratio() { if [[ $2 == nan ]]; then echo nan; else echo "$1 / $2" | bc -l; fi; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

printf '%-10s %10s %10s %10s %14s %14s\n' case velmar rsync rclone velmar/rsync velmar/rclone
for c in first update nothing verify; do
  declare -A took=()
  for tool in velmar rsync rclone; do
    n=$runs
    [[ $tool == rclone ]] && n=$rclone_runs
    # rclone's check would hash over a session a file: no peer here.
    if [[ $tool == rclone && $c == verify ]]; then took[$tool]=nan; continue; fi
    took[$tool]=$(for _ in $(seq "$n"); do run "$tool" "$c"; done | median)
  done
  printf '%-10s %9.2fs %9.2fs %9.2fs %14.2f %14.2f\n' "$c" "${took[velmar]}" "${took[rsync]}" \
    "${took[rclone]}" "$(ratio "${took[velmar]}" "${took[rsync]}")" \
    "$(ratio "${took[velmar]}" "${took[rclone]}")"
done
echo "($files files, median of $runs ($rclone_runs for rclone), near side and sshd on cores $cores)"
