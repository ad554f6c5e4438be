// The window's runs in the run log.

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/checkbox.h>

#include "tests/ui/app_runner.h"
#include "tests/ui/prompt_hook.h"
#include "ui/app.h"

namespace {

// A final newline adds no extra element, but a blank line inside the text counts as an empty one,
// which matters for the line count checked below.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(RunLog, WindowRunAppendsOneBlock) {
  Desk desk("en_GB.UTF-8");
  std::string sender = desk.Join("sender");
  std::string recipient = desk.Join("recipient");
  WriteFile(sender + "/new.txt", "new\n");
  WriteFile(sender + "/changed.txt", "sender\n");
  WriteFile(recipient + "/changed.txt", "recipient\n");
  // The sender's copy is the newer one, so the date comparison picks an overwrite; new.txt has no
  // counterpart and gives the create.
  SetMtime(sender + "/changed.txt", 1700000000);
  SetMtime(recipient + "/changed.txt", 1600000000);
  // The names before the equals signs are the entries selected in the two lists below.
  desk.WriteSetup("Sender=" + sender + "\nRecipient=" + recipient + "\n");
  PromptAnswerer answerer;
  TPexaApp app;
  int status = RunProgram(app, [&](TPexaDlgClient& dialog) {
    Select(dialog, kSenderList, "Sender");
    Select(dialog, kRecipientList, "Recipient");
    static_cast<wxCheckBox*>(Item(dialog, kQuietBox))->SetValue(true);
    Click(dialog, res::kStartButton);
  });
  EXPECT_EQ(0, status);

  std::vector<std::string> log = Lines(ReadFile(desk.Join("state/velmar/velmar.log")));
  // Fatal on a mismatch, because the checks below index up to log[7].
  ASSERT_EQ(9u, log.size());
  EXPECT_TRUE(std::regex_match(log[0], std::regex("--- [-0-9]{10} [:0-9]{8} velmar sync")))
      << log[0];
  EXPECT_EQ("sender: Sender " + sender, log[1]);
  EXPECT_EQ("recipient: Recipient " + recipient, log[2]);
  EXPECT_EQ("mode: datetime, subdirectories, quiet", log[3]);
  std::vector<std::string> files(log.begin() + 4, log.begin() + 6);
  // The order in which the run logs the two files is left open; sorted, "create" comes before
  // "overwrite".
  std::sort(files.begin(), files.end());
  EXPECT_EQ(0u, files[0].find("create\tnew.txt\t")) << files[0];
  EXPECT_EQ(0u, files[1].find("overwrite\tchanged.txt\t")) << files[1];
  EXPECT_EQ("outcome: finished", log[6]);
  // 11 B is the "new\n" of 4 bytes plus the "sender\n" of 7. Duration varies and the rate may be
  // absent, so both are matched by pattern.
  EXPECT_TRUE(std::regex_match(log[7], std::regex("Summary: 1 created, 1 overwritten, 0 kept, 0 "
                                                  "declined, 0 failed in [0-9]+\\.[0-9] s, 11 B"
                                                  "(, [0-9.]+ [KMGT]?i?B/s)?\\.")))
      << log[7];
}
