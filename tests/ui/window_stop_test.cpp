// A stop in the window while the delete program empties the recipient, as a
// user does it under a window manager: the gauge shows that work goes on,
// Cancel and the close box ask, OK ends the deletion and starts no copy, and
// the closing message counts what was removed.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/gauge.h>
#include <wx/settings.h>

#include "tests/ui/app_runner.h"
#include "tests/ui/prompt_hook.h"
#include "tests/ui/x_screen.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr int kDirectories = 100;
constexpr int kFilesEach = 1000;
constexpr unsigned kEntries = kDirectories + kDirectories * kFilesEach;

// Empty files, made with one system call each: a tree this large takes long
// enough with the library's file writer.
void MakeRecipient(const std::string& root) {
  ASSERT_EQ(0, mkdir(root.c_str(), 0755));
  for (int d = 0; d < kDirectories; ++d) {
    std::string directory = root + "/d" + std::to_string(d);
    ASSERT_EQ(0, mkdir(directory.c_str(), 0755));
    for (int f = 0; f < kFilesEach; ++f) {
      int fd = open((directory + "/f" + std::to_string(f)).c_str(), O_CREAT | O_WRONLY, 0644);
      ASSERT_GE(fd, 0);
      close(fd);
    }
  }
}

// Entries below `root`, directories too.
unsigned CountEntries(const std::string& root) {
  unsigned count = 0;
  DIR* dir = opendir(root.c_str());
  if (!dir) return 0;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    ++count;
    if (entry->d_type == DT_DIR) count += CountEntries(root + "/" + name);
  }
  closedir(dir);
  return count;
}

// Processes whose command line names `word`.
int ProcessesNaming(const std::string& word) {
  int found = 0;
  DIR* proc = opendir("/proc");
  while (dirent* entry = readdir(proc)) {
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    std::string command = ReadFile(std::string("/proc/") + entry->d_name + "/cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    if (command.find(word) != std::string::npos) ++found;
  }
  closedir(proc);
  return found;
}

unsigned long Rgb(const wxColour& colour) {
  return (static_cast<unsigned long>(colour.Red()) << 16) | (colour.Green() << 8) | colour.Blue();
}

// Where the gauge's fill or block begins on the screen, along its middle
// row; -1 when it shows none.
int FilledFrom(DisplayProbe& screen, const wxRect& gauge, unsigned long fill) {
  int y = gauge.y + gauge.height / 2;
  for (int x = gauge.x + 1; x < gauge.GetRight(); ++x) {
    if (screen.PixelAt(x, y) == fill) return x - gauge.x;
  }
  return -1;
}

// One run that is stopped while its recipient is emptied, in `lang`.
enum class StopBy { kCancelButton, kCloseBox };

void RunAndStop(const char* lang, StopBy by, const std::string& question,
                const std::string& stopped, const std::string& removed_text) {
  Desk desk(lang);
  for (const char* name : {"a", "b", "c"}) WriteFile(desk.Join(std::string("s/") + name), "new\n");
  std::string recipient = desk.Join("r");
  MakeRecipient(recipient);
  ASSERT_EQ(kEntries, CountEntries(recipient));
  desk.WriteSetup("Sender=" + desk.Join("s") + "\nRecipient=" + recipient + "\n");

  // OK to the confirmation, OK to the stop question.
  PromptAnswerer answerer({wxID_OK, wxID_OK});
  TPexaApp app;
  std::vector<int> block_starts;
  std::atomic<bool> clicked = false;
  steady_clock::time_point stop_asked;
  steady_clock::time_point run_ended;
  int status = RunProgram(
      app,
      [&](TPexaDlgClient& dialog) {
        WaitUntilShown(app);
        Select(dialog, kSenderList, "Sender");
        Select(dialog, kRecipientList, "Recipient");
        Click(dialog, kDeleteAndCopyAllRadio);
        wxRect gauge = Item(dialog, res::kProgressGauge)->GetScreenRect();
        wxRect cancel = Item(dialog, res::kCancelButton)->GetScreenRect();
        unsigned long fill = Rgb(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT));
        // As the user: watches the gauge until its block has moved while the
        // deletion runs, then clicks Cancel or the close box.
        std::thread user([&] {
          DisplayProbe screen;
          auto deadline = steady_clock::now() + std::chrono::seconds(20);
          while (steady_clock::now() < deadline) {
            int from = FilledFrom(screen, gauge, fill);
            if (from >= 0 && (block_starts.empty() || block_starts.back() != from)) {
              block_starts.push_back(from);
            }
            if (block_starts.size() >= 3) break;
            std::this_thread::sleep_for(milliseconds(20));
          }
          stop_asked = steady_clock::now();
          clicked = true;
          if (by == StopBy::kCloseBox) {
            screen.RequestClose(screen.WaitForWindow("Velmar v0.6b", 5));
            return;
          }
          // From outside the button onto it: a button pressed without the
          // pointer coming in does not count the click.
          Xdotool("mousemove --sync 0 0 mousemove --sync " +
                  std::to_string(cancel.x + cancel.width / 2) + " " +
                  std::to_string(cancel.y + cancel.height / 2) + " click 1");
        });
        Click(dialog, res::kStartButton);
        run_ended = steady_clock::now();
        user.join();
      },
      90);
  EXPECT_EQ(0, status);
  EXPECT_GE(block_starts.size(), 3u) << "the gauge did not show that the deletion went on";
  ASSERT_TRUE(clicked);

  // The confirmation, the question, and the closing message by what the
  // delete program reported.
  ASSERT_EQ(3u, answerer.boxes.size());
  EXPECT_EQ(question, answerer.boxes[1].text);
  const std::string& closing = answerer.boxes[2].text;
  unsigned removed = 0;
  ASSERT_EQ(0u, closing.find(stopped)) << closing;
  ASSERT_EQ(1, std::sscanf(closing.c_str() + stopped.size(), "%u", &removed)) << closing;
  // The run's counts follow the message; what was deleted is among them.
  std::string message = stopped + std::to_string(removed) + removed_text;
  EXPECT_EQ(0u, closing.find(message + "\n\n")) << closing;
  unsigned deleted = 0;
  std::size_t at = closing.find(std::string(lang).substr(0, 2) == "de" ? "Gelöschte Dateien\t="
                                                                       : "Files deleted\t=");
  ASSERT_NE(std::string::npos, at) << closing;
  ASSERT_EQ(1, std::sscanf(closing.c_str() + closing.find('=', at) + 1, "%u", &deleted));
  EXPECT_GT(deleted, 0u);
  EXPECT_LE(deleted, removed);

  // The deletion was cut short, the message counts what is gone, nothing
  // was copied, and no helper runs on.
  unsigned left = CountEntries(recipient);
  EXPECT_GT(left, 0u) << "the deletion ran to its end";
  EXPECT_EQ(kEntries, left + removed);
  for (const char* name : {"a", "b", "c"}) EXPECT_FALSE(Exists(recipient + "/" + name)) << name;
  EXPECT_EQ(0, ProcessesNaming(recipient));
  auto took = std::chrono::duration_cast<milliseconds>(run_ended - stop_asked).count();
  testing::Test::RecordProperty("stop_to_end_ms", std::to_string(took));
  std::printf("from the stop to the end of the run: %lld ms; %u of %u entries removed\n",
              static_cast<long long>(took), removed, kEntries);
}

}  // namespace

TEST(WindowStop, OkWhileTheRecipientIsEmptiedEndsTheDeletionAndCopiesNothing) {
  struct Case {
    const char* lang;
    StopBy by;
    const char* question;
    const char* stopped;  // the closing message's two parts around the count
    const char* removed;
  } cases[] = {
      {"en_GB.UTF-8", StopBy::kCancelButton,
       "Stop synchronize directories after the current file ?",
       "Synchronize directories was stopped!\n",
       " entries of the recipient were removed before the stop; nothing was copied."},
      {"de_AT.UTF-8", StopBy::kCloseBox,
       "Abgleich der Verzeichnisse nach der aktuellen Datei abbrechen ?",
       "Der Abgleich der Verzeichnisse wurde abgebrochen!\n",
       " Einträge des Empfängers wurden vor dem Abbruch gelöscht, es wurde nichts kopiert."},
  };
  WindowManager wm;
  if (!wm.Running()) GTEST_SKIP() << wm.reason();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    RunAndStop(c.lang, c.by, c.question, c.stopped, c.removed);
  }
}
