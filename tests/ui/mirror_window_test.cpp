// The window's DateTime run into a recipient that opted in to mirror (in its
// versions folder): the counts and the closing message say so, one question
// comes before the removal, and what goes is kept as a version.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/checkbox.h>

#include "engine/kept_versions.h"
#include "tests/ui/app_runner.h"
#include "tests/ui/prompt_hook.h"
#include "ui/app.h"

// Sets up two folders, opts the recipient in, and works the window's controls from inside
// RunProgram's callback. The results are checked after the run has ended: first the files on disk
// and the kept versions, then the three boxes the answerer recorded, in the order they came.
TEST(WindowMirror, DateTimeMirrorsIntoARecipientThatOptedIn) {
  Desk desk("en_GB.UTF-8");
  std::string sender = desk.Join("sender");
  std::string recipient = desk.Join("recipient");
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    WriteFile(sender + "/" + name, "new\n");
    WriteFile(recipient + "/" + name, "old\n");
    // The old time makes these copies older than the sender's fresh ones, so all three are
    // overwritten.
    SetMtime(recipient + "/" + name, 1600000000);
  }
  WriteFile(recipient + "/gone.txt", "only in the recipient\n");
  std::string err;
  ASSERT_TRUE(TurnVersionsOn(recipient, /*mirror=*/true, &err)) << err;
  desk.WriteSetup("Sender=" + sender + "\nRecipient=" + recipient + "\n");
  // One answer is enough: the counts and closing boxes have only OK and take none from the queue.
  // A second OK/Cancel question would find it empty and fail the test.
  PromptAnswerer answerer({wxID_OK});
  TPexaApp app;
  int status = RunProgram(app, [&](TPexaDlgClient& dialog) {
    Select(dialog, kSenderList, "Sender");
    Select(dialog, kRecipientList, "Recipient");
    static_cast<wxCheckBox*>(Item(dialog, kQuietBox))->SetValue(true);
    Click(dialog, res::kStartButton);
  });
  EXPECT_EQ(0, status);

  EXPECT_EQ("new\n", ReadFile(recipient + "/a.txt"));
  EXPECT_FALSE(Exists(recipient + "/gone.txt"));
  std::vector<KeptRun> runs;
  ASSERT_TRUE(ListKeptVersions(recipient, &runs, &err)) << err;
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt", "c.txt", "gone.txt"}), runs[0].files);
  std::string folder = recipient + "/.velmar-versions/" + runs[0].name;

  // Stops here on a wrong count, as the lines below index the boxes.
  ASSERT_EQ(3u, answerer.boxes.size());
  EXPECT_EQ(
      "Search operation is completed !\n\nNumber of sender files\t=    3,\nNumber of "
      "recipient files\t=    4.\nMirror: files of the recipient that the sender does not "
      "have are removed.",
      answerer.boxes[0].text);
  EXPECT_EQ("1 files of the recipient are not in the sender. Remove them ?\ngone.txt",
            answerer.boxes[1].text);
  EXPECT_EQ((std::vector<std::string>{"OK", "Cancel"}), answerer.boxes[1].buttons);
  // Three overwritten, one deleted, and four kept, since both kinds are saved; 12 B is three
  // copies of the four bytes in "new\n".
  EXPECT_EQ(
      "Synchronize directories successful completed!\n1 file(s) of the recipient "
      "removed.\n4 file(s) kept as versions in " +
          folder + EnglishCounts({0, 3, 0, 0, 0, 1, 0, 4}, "12 B"),
      TimeMasked(answerer.boxes[2].text));
}
