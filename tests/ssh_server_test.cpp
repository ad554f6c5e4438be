// The tests' own sshd: a command reaches it and a wrong key is refused.
#include "tests/support/ssh_server.h"

#include <gtest/gtest.h>

#include "tests/support/program_run.h"

namespace {

// Calls the system's ssh client twice on one server, with the configuration it accepts and with
// another key's; where the server gives a reason to skip, nothing is run.
TEST(SshServerTest, RunsACommandAndRefusesAnotherKey) {
  SshServer server;
  if (!server.Skip().empty()) GTEST_SKIP() << server.Skip();
  ScopedTempDir scratch;
  ProgramRun run =
      RunProgram({"/usr/bin/ssh", "-F", server.ClientConfig(), SshServer::kHost, "echo", "reached"},
                 "", scratch.path());
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("reached\n", run.out);
  ProgramRun refused = RunProgram({"/usr/bin/ssh", "-F", server.OtherKeyConfig(), "-o",
                                   "IdentityAgent=none", SshServer::kHost, "true"},
                                  "", scratch.path());
  // ssh itself exits with 255 when it cannot connect or log in; the remote true would give 0.
  EXPECT_EQ(255, refused.status);
}

}  // namespace
