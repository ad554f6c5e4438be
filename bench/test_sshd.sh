# Sourced by the far-entry scripts: an sshd on 127.0.0.1, as the tests start
# theirs (own host key, an authorized client key, an unprivileged port).
#   start_test_sshd DIR [PIN...]
# leaves in DIR host_key, client_key, known_hosts and ssh_config (host
# `far`), and sets port and sshd_pid; the caller stops sshd_pid.
start_test_sshd() {
  local k=$1
  shift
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
KbdInteractiveAuthentication no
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
  "$@" /usr/sbin/sshd -D -e -f "$k/sshd_config" 2>"$k/sshd.log" &
  sshd_pid=$!
  for _ in $(seq 100); do ssh -F "$k/ssh_config" far true 2>/dev/null && break; sleep 0.05; done
  ssh -F "$k/ssh_config" far true || { cat "$k/sshd.log"; return 1; }
}
