// A run from the window with the recipient on another machine, over the
// tests' own sshd: the far tree ends as a local run leaves it, and the
// closing box counts what landed there and what the far tree's patterns
// left out.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/support/ssh_server.h"
#include "tests/support/sync_world.h"
#include "tests/ui/app_runner.h"
#include "tests/ui/prompt_hook.h"
#include "ui/app.h"

namespace {

TEST(RemoteWindow, SyncsToAFarRecipientAndCountsWhatLandedThere) {
  SshServer server;
  if (!server.Skip().empty()) GTEST_SKIP() << server.Skip();
  Desk desk("en_GB.UTF-8");
  std::string sender = desk.Join("sender");
  std::string recipient = desk.Join("recipient");
  WriteFile(sender + "/a.txt", "new\n");
  WriteFile(sender + "/sub/b.txt", "new\n");
  WriteFile(recipient + "/sub/b.txt", "old\n");
  SetMtime(recipient + "/sub/b.txt", 1600000000);
  WriteFile(sender + "/c.txt", "same\n");
  WriteFile(recipient + "/c.txt", "same\n");
  SetMtime(sender + "/c.txt", 1600000000);
  SetMtime(recipient + "/c.txt", 1600000000);
  WriteFile(recipient + "/mine.txt", "stays\n");
  // The far tree's own patterns keep what they name out of it.
  WriteFile(sender + "/build.tmp", "left out\n");
  WriteFile(recipient + "/.velmarignore", "*.tmp\n");
  setenv("VELMAR_SSH", server.SshCommand().c_str(), 1);
  setenv("VELMAR_REMOTE_CLI", (platform::ProgramDirectory() + "/velmar-cli").c_str(), 1);
  desk.WriteSetup("Sender=" + sender + "\nRecipient=" + SshServer::kHost + ":" + recipient + "\n");
  TPexaApp app;
  PromptAnswerer answerer;
  std::string log;
  int status = RunProgram(
      app,
      [&](TPexaDlgClient& dialog) {
        log = dialog.RunLogPath();
        ChooseSenderAndRecipient(dialog, true);
        Click(dialog, res::kStartButton);
        if (dialog.GetHandle()) dialog.CmCancel();
      },
      60);
  EXPECT_EQ(0, status);
  ASSERT_FALSE(answerer.boxes.empty());
  EXPECT_EQ("Synchronize directories successful completed!" +
                EnglishCounts({1, 1, 1, 0, 0, 0, 1, 0}, "8 B") +
                "\n\n1 entries were left out; they are listed in the run log:\n" + log,
            TimeMasked(answerer.boxes.back().text));
  auto files = SyncWorld::Files(recipient);
  EXPECT_EQ(5u, files.size());
  EXPECT_EQ(0u, files.count("build.tmp"));
  EXPECT_EQ("new\n", files["a.txt"].content);
  EXPECT_EQ("new\n", files["sub/b.txt"].content);
  EXPECT_EQ("same\n", files["c.txt"].content);
  EXPECT_EQ("stays\n", files["mine.txt"].content);
}

}  // namespace
