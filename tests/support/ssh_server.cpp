// The tests' sshd: keys made with ssh-keygen, a configuration that needs no
// root (no PAM, no strict modes), a free port found by the kernel.
#include "tests/support/ssh_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/support/program_run.h"

namespace {

// Full paths, because sshd refuses to start under a bare name and access() does not search PATH.
constexpr char kSshd[] = "/usr/sbin/sshd";
constexpr char kKeygen[] = "/usr/bin/ssh-keygen";
constexpr char kSsh[] = "/usr/bin/ssh";

/// A port that was free a moment ago.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  // Port 0 in the bind lets the kernel choose, and getsockname reads the choice back. A result of
  // 0 means failure, which Start answers with another try.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

// Makes a TCP connection over loopback and hangs up at once. True means that something listens at
// the port, not that a login works; Start tries that separately.
bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// Only exit status 0 counts as success. The program's error text ends up in `scratch`, where Start
// reads err.txt when the trial login fails.
bool Runs(std::vector<std::string> words, const std::string& scratch) {
  return RunProgram(std::move(words), "", scratch, 30).status == 0;
}

}  // namespace

SshServer::SshServer() {
  std::string why;
  if (!Start(&why)) skip_ = "no test sshd: " + why;
}

SshServer::~SshServer() {
  // pid_ is set once the port has answered, so a server that came up but failed the trial login is
  // stopped here too.
  if (pid_ > 0) {
    // The sessions are children of their own: they go with the group.
    kill(pid_, SIGTERM);
    WaitForProgram(pid_, 5);
  }
}

std::string SshServer::SshCommand() const { return std::string(kSsh) + " -F " + ClientConfig(); }

// Checks the programs and the account, makes the keys, tries up to five times to bring sshd up,
// and finally logs in once for real. The first step that fails for good leaves its reason in *why
// and returns false.
bool SshServer::Start(std::string* why) {
  for (const char* program : {kSshd, kKeygen, kSsh}) {
    if (access(program, X_OK) != 0) {
      *why = std::string(program) + " is not installed (openssh-server, openssh-client)";
      return false;
    }
  }
  const passwd* account = getpwuid(geteuid());
  if (!account) {
    *why = "this user has no account entry";
    return false;
  }
  user_ = account->pw_name;
  std::string shell = account->pw_shell ? account->pw_shell : "";
  // A login shell such as /usr/sbin/nologin or /bin/false would end each session without running
  // its command. The words are looked for anywhere in the path, and an account without a shell
  // entry passes.
  if (shell.find("nologin") != std::string::npos || shell.find("false") != std::string::npos) {
    *why = "this user's shell (" + shell + ") runs no command";
    return false;
  }
  // As root sshd insists on its privilege separation directory.
  if (geteuid() == 0) mkdir("/run/sshd", 0755);
  std::string scratch = dir_.Join("scratch");
  mkdir(scratch.c_str(), 0700);
  // Three key pairs: the server's identity, the client key that is authorized below, and one that
  // the server is never told about, for logins that must be refused.
  if (!Runs({kKeygen, "-q", "-t", "ed25519", "-N", "", "-f", dir_.Join("host_key")}, scratch) ||
      !Runs({kKeygen, "-q", "-t", "ed25519", "-N", "", "-f", dir_.Join("client_key")}, scratch) ||
      !Runs({kKeygen, "-q", "-t", "ed25519", "-N", "", "-f", dir_.Join("other_key")}, scratch)) {
    *why = "ssh-keygen failed";
    return false;
  }
  WriteFile(dir_.Join("authorized_keys"), ReadFile(dir_.Join("client_key.pub")));
  // The ssh client ignores a private key that group or others can read; StrictModes no relaxes the
  // server's checks only.
  chmod(dir_.Join("client_key").c_str(), 0600);
  chmod(dir_.Join("other_key").c_str(), 0600);
  // Each try takes a new port, so every file that names the port is written again inside the loop:
  // known_hosts, sshd_config and both client configurations. The keys stay the same.
  for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
    port_ = FreePort();
    if (port_ == 0) continue;
    std::string host_key = ReadFile(dir_.Join("host_key.pub"));
    WriteFile(dir_.Join("known_hosts"), "[127.0.0.1]:" + std::to_string(port_) + " " + host_key);
    WriteFile(dir_.Join("sshd_config"),
              "Port " + std::to_string(port_) +
                  "\n"
                  "ListenAddress 127.0.0.1\n"
                  "HostKey " +
                  dir_.Join("host_key") +
                  "\n"
                  "AuthorizedKeysFile " +
                  dir_.Join("authorized_keys") +
                  "\n"
                  "PidFile " +
                  dir_.Join("sshd.pid") +
                  "\n"
                  "StrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                  "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
                  "PermitRootLogin prohibit-password\nAllowTcpForwarding no\n"
                  "X11Forwarding no\nPrintMotd no\nLogLevel ERROR\n"
                  "Subsystem sftp internal-sftp\n");
    for (const char* key : {"client_key", "other_key"}) {
      // Comparing with a std::string compares the text; two plain char pointers would compare
      // addresses.
      std::string config = key == std::string("client_key") ? "ssh_config" : "ssh_config_other";
      WriteFile(dir_.Join(config),
                std::string("Host ") + kHost +
                    "\n"
                    "  HostName 127.0.0.1\n"
                    "  Port " +
                    std::to_string(port_) + "\n  User " + user_ + "\n  IdentityFile " +
                    dir_.Join(key) +
                    "\n"
                    "  IdentitiesOnly yes\n  UserKnownHostsFile " +
                    dir_.Join("known_hosts") +
                    "\n"
                    "  StrictHostKeyChecking yes\n  BatchMode yes\n  LogLevel ERROR\n"
                    "  ConnectTimeout 10\n");
    }
    ProgramStreams streams;
    streams.err = dir_.Join("sshd.log");
    // With -D sshd stays in the foreground, so this pid is the server itself and not a parent that
    // exits after forking. With -e its messages go to standard error, and so to sshd.log, which
    // the failure reason quotes.
    pid_t pid = StartProgram({kSshd, "-D", "-e", "-f", dir_.Join("sshd_config")}, streams);
    if (pid <= 0) continue;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Asks every 20 ms for at most 5 seconds. The check after the loop decides, so a server that
    // answers just at the deadline still counts.
    while (!Accepts(port_) && std::chrono::steady_clock::now() < deadline) {
      if (kill(pid, 0) != 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (Accepts(port_)) {
      pid_ = pid;
      break;
    }
    kill(pid, SIGKILL);
    WaitForProgram(pid, 5);
  }
  if (pid_ <= 0) {
    *why = "sshd did not start: " + ReadFile(dir_.Join("sshd.log"));
    return false;
  }
  // Running `true` through the client configuration proves the host key, the client key, the
  // account and its shell together, which an open port does not.
  if (!Runs({kSsh, "-F", ClientConfig(), kHost, "true"}, scratch)) {
    *why = "ssh to the test sshd failed: " + ReadFile(scratch + "/err.txt");
    return false;
  }
  return true;
}
