#pragma once

// A real sshd on 127.0.0.1 for the tests of remote entries: its own host key,
// one authorized key and its configuration in a temporary directory, an
// unprivileged port. The client side gets a configuration file of its own,
// so that `ssh -F FILE velmar-test` reaches it without a question.

#include <sys/types.h>

#include <string>

#include "tests/support/temp_dir.h"

class SshServer {
 public:
  /// Starts sshd; `Skip()` says why when it could not.
  SshServer();
  /// Stops sshd and every session it still serves.
  ~SshServer();
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  /// Empty when the server runs; else why not, for GTEST_SKIP.
  const std::string& Skip() const { return skip_; }

  /// The host alias the client configuration knows.
  static constexpr const char* kHost = "velmar-test";
  /// The client command: "ssh -F <config>", words split on spaces.
  std::string SshCommand() const;
  /// The client configuration file.
  std::string ClientConfig() const { return dir_.Join("ssh_config"); }
  /// The same, with a key the server does not know, and no agent.
  std::string OtherKeyConfig() const { return dir_.Join("ssh_config_other"); }
  int port() const { return port_; }
  const std::string& user() const { return user_; }
  /// A directory for the tests' own files, removed with the server.
  std::string Join(const std::string& relative) const { return dir_.Join(relative); }

 private:
  bool Start(std::string* why);

  ScopedTempDir dir_;
  std::string skip_;
  std::string user_;
  int port_ = 0;
  pid_t pid_ = -1;
};
