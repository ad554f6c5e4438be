// A run in the real window under a window manager (openbox), driven with
// real pointer and key events: the window stays alive while it copies, and
// the user can stop it.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "platform/listing.h"
#include "tests/ui/app_runner.h"
#include "tests/ui/prompt_hook.h"
#include "tests/ui/x_screen.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr char kTitle[] = "Velmar v0.6b";

// A sender whose every file is newer than the recipient's: a quiet run
// copies them all, long enough to take a few seconds.
constexpr int kDirectories = 400;
constexpr int kFilesEach = 100;
constexpr int kFiles = kDirectories * kFilesEach;

std::string FileName(int directory, int file) {
  return "d" + std::to_string(directory) + "/f" + std::to_string(file) + ".txt";
}

void WriteTrees(const Desk& desk) {
  for (int d = 0; d < kDirectories; ++d) {
    for (int f = 0; f < kFilesEach; ++f) {
      WriteFile(desk.Join("sender/" + FileName(d, f)), "new\n");
      std::string old = desk.Join("recipient/" + FileName(d, f));
      WriteFile(old, "old\n");
      SetMtime(old, 1600000000);
    }
  }
  desk.WriteSetup("Sender=" + desk.Join("sender") + "\nRecipient=" + desk.Join("recipient") + "\n");
}

std::string Centre(wxWindow* control) {
  wxRect rect = control->GetScreenRect();
  return std::to_string(rect.x + rect.width / 2) + " " + std::to_string(rect.y + rect.height / 2);
}

bool HasBox(const PromptAnswerer& answerer, const BoxRecord& box) {
  return std::find(answerer.boxes.begin(), answerer.boxes.end(), box) != answerer.boxes.end();
}

bool IsStagedCopy(std::string_view name) { return name.substr(0, 8) == ".velmar-"; }

}  // namespace

TEST(WindowRun, StaysResponsiveAndStopsAfterTheCurrentFile) {
  Desk desk("en_GB.UTF-8");
  WriteTrees(desk);
  WindowManager wm;
  if (!wm.Running()) GTEST_SKIP() << wm.reason();
  PromptAnswerer answerer({wxID_OK});
  TPexaApp app;

  std::atomic<int> gauge_moves = 0;
  std::atomic<bool> clicked = false;
  std::vector<int> seen;
  int pings = 0;
  int pings_answered = 0;
  int status = RunProgram(
      app,
      [&](TPexaDlgClient& dialog) {
        WaitUntilShown(app);
        std::string cancel = Centre(Item(dialog, res::kCancelButton));
        Select(dialog, kSenderList, "Sender");
        Select(dialog, kRecipientList, "Recipient");
        static_cast<wxCheckBox*>(Item(dialog, kQuietBox))->SetValue(true);

        // Samples the gauge while the run works: a timer of the window's
        // own thread, which fires only while the window serves its events.
        auto* gauge = dynamic_cast<wxGaugeBase*>(Item(dialog, res::kProgressGauge));
        ASSERT_TRUE(gauge);
        wxTimer sampler;
        sampler.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
          int value = gauge->GetValue();
          if (!clicked && (seen.empty() || seen.back() != value)) {
            seen.push_back(value);
            ++gauge_moves;
          }
        });
        sampler.Start(40);

        // Meanwhile, as the window manager and the user: pings, then a real
        // click on Cancel once the gauge has moved a few times.
        std::thread user([&] {
          DisplayProbe screen;
          XWindowId frame = screen.WaitForWindow(kTitle, 10);
          auto deadline = steady_clock::now() + std::chrono::seconds(20);
          while (gauge_moves < 6 && steady_clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(20));
          }
          for (int i = 0; i < 3; ++i) {
            ++pings;
            if (frame && screen.Ping(frame, 1000)) ++pings_answered;
          }
          clicked = true;
          Xdotool("mousemove --sync " + cancel + " click 1");
        });
        Click(dialog, res::kStartButton);
        sampler.Stop();
        user.join();
      },
      60);
  EXPECT_EQ(0, status);
  EXPECT_EQ(kDialogOk, MainDialog(app).GetResult());
  EXPECT_GE(gauge_moves, 6) << "the gauge stood still while the run worked";
  EXPECT_EQ(3, pings);
  EXPECT_EQ(3, pings_answered) << "the window did not answer the window manager's ping";

  // The counts, the question (asked while the catalogs were written or
  // while the files were copied) and the closing message.
  ASSERT_EQ(3u, answerer.boxes.size());
  EXPECT_TRUE(HasBox(answerer, {"Stop synchronize directories after the current file ?",
                                "Message",
                                {"OK", "Cancel"},
                                true}));
  unsigned copied = 0;
  unsigned failed = 99;
  EXPECT_EQ(2, std::sscanf(answerer.boxes[2].text.c_str(),
                           "Synchronize directories was stopped!\n%u files were copied, %u files "
                           "could not be copied.",
                           &copied, &failed))
      << answerer.boxes[2].text;
  EXPECT_EQ(0u, failed);
  EXPECT_LT(copied, static_cast<unsigned>(kFiles)) << "the run was not stopped";

  // Every recipient file is whole, old or new; the new ones are those the
  // message counts; no staged copy is left; the catalogs are gone.
  unsigned fresh = 0;
  for (int d = 0; d < kDirectories; ++d) {
    for (int f = 0; f < kFilesEach; ++f) {
      std::string text = ReadFile(desk.Join("recipient/" + FileName(d, f)));
      ASSERT_TRUE(text == "old\n" || text == "new\n") << FileName(d, f) << ": " << text;
      if (text == "new\n") ++fresh;
    }
    platform::DirectoryListing listing;
    ASSERT_TRUE(listing.Start(desk.Join("recipient/d" + std::to_string(d))));
    platform::DirectoryEntry entry;
    while (listing.Next(&entry)) EXPECT_FALSE(IsStagedCopy(entry.name)) << entry.name;
    listing.End();
  }
  EXPECT_EQ(copied, fresh);
  EXPECT_FALSE(Exists(desk.temp() + "/liste1.txt"));
  EXPECT_FALSE(Exists(desk.temp() + "/liste2.txt"));
}

TEST(WindowRun, CloseBoxAsksAndCancelLetsTheRunGoOn) {
  Desk desk("de_AT.UTF-8");
  WriteTrees(desk);
  WindowManager wm;
  if (!wm.Running()) GTEST_SKIP() << wm.reason();
  PromptAnswerer answerer({wxID_CANCEL});
  TPexaApp app;
  std::atomic<bool> stepped = false;
  int status = RunProgram(
      app,
      [&](TPexaDlgClient& dialog) {
        WaitUntilShown(app);
        Select(dialog, kSenderList, "Sender");
        Select(dialog, kRecipientList, "Recipient");
        static_cast<wxCheckBox*>(Item(dialog, kQuietBox))->SetValue(true);
        auto* gauge = dynamic_cast<wxGaugeBase*>(Item(dialog, res::kProgressGauge));
        ASSERT_TRUE(gauge);
        wxTimer sampler;
        sampler.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
          if (gauge->GetValue() > 0) stepped = true;
        });
        sampler.Start(40);
        std::thread user([&] {
          DisplayProbe screen;
          XWindowId frame = screen.WaitForWindow(kTitle, 10);
          auto deadline = steady_clock::now() + std::chrono::seconds(20);
          while (!stepped && steady_clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(20));
          }
          if (frame) screen.RequestClose(frame);
        });
        Click(dialog, res::kStartButton);
        sampler.Stop();
        user.join();
      },
      60);
  EXPECT_EQ(0, status);
  ASSERT_EQ(3u, answerer.boxes.size());
  EXPECT_TRUE(HasBox(answerer, {"Abgleich der Verzeichnisse nach der aktuellen Datei abbrechen ?",
                                "Meldung",
                                {"OK", "Abbrechen"},
                                true}));
  EXPECT_EQ("Meldung", answerer.boxes[2].caption);
  EXPECT_EQ(std::string::npos, answerer.boxes[2].text.find("abgebrochen"))
      << answerer.boxes[2].text;
  for (int d = 0; d < kDirectories; ++d) {
    for (int f = 0; f < kFilesEach; ++f) {
      ASSERT_EQ("new\n", ReadFile(desk.Join("recipient/" + FileName(d, f)))) << FileName(d, f);
    }
  }
}
