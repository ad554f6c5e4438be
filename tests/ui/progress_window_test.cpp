// The window's progress while a run works: the gauge's fill and the frame's
// status line, sampled from the widgets as the user sees them, over a quiet
// update of many files and a copy-all by the copy program.

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/statusbr.h>
#include <wx/timer.h>

#include "tests/ui/app_runner.h"
#include "tests/ui/prompt_hook.h"
#include "ui/app.h"

namespace {

// A quiet update of this many sender files takes a few seconds here; the
// trees of 100,000 would take each test past a minute.
constexpr int kDirectories = 50;
constexpr int kFilesEach = 200;

std::string FileName(int d, int f) {
  return "d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt";
}

/// What the widgets showed at one moment.
struct Sample {
  int gauge = 0;
  std::string status;
  unsigned files_done = 0;
  unsigned files_total = 0;
  bool counted = false;  ///< the status line showed files done of a total
};

Sample Read(TPexaDlgClient& dialog) {
  Sample sample;
  if (!dialog.GetHandle()) return sample;
  sample.gauge = dynamic_cast<wxGaugeBase*>(Item(dialog, res::kProgressGauge))->GetValue();
  auto* frame = wxDynamicCast(dialog.GetHandle()->GetParent(), wxFrame);
  if (!frame || !frame->GetStatusBar()) return sample;
  sample.status = frame->GetStatusBar()->GetStatusText().utf8_string();
  // "12 of 30 files", "12 von 30 Dateien".
  sample.counted =
      std::sscanf(sample.status.c_str(), "%u %*s %u", &sample.files_done, &sample.files_total) == 2;
  return sample;
}

/// Samples the widgets a few dozen times a second while the window's
/// thread serves its events, and at each box the run shows.
class Sampler : public PromptAnswerer {
 public:
  Sampler(TPexaApp& app, std::deque<int> answers) : PromptAnswerer(std::move(answers)), app_(app) {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Take(); });
  }

  /// Runs the program, the entries chosen and OK clicked, sampling all the
  /// while; Run's status.
  int RunSampled(bool quiet) {
    return RunProgram(
        app_,
        [&](TPexaDlgClient& dialog) {
          ChooseSenderAndRecipient(dialog, quiet);
          timer_.Start(20);
          Click(dialog, res::kStartButton);
          timer_.Stop();
        },
        60);
  }

  void Take() {
    TFrameWindow* frame = app_.GetMainWindow();
    if (!frame || !frame->GetHandle() || !MainDialog(app_).GetHandle()) return;
    samples.push_back(Read(MainDialog(app_)));
  }

  std::vector<Sample> samples;
  /// The sample taken as each box came, in the order of `boxes`.
  std::vector<Sample> at_boxes;

 protected:
  int Enter(wxDialog* dialog) override {
    at_boxes.push_back(MainDialog(app_).GetHandle() ? Read(MainDialog(app_)) : Sample{});
    return PromptAnswerer::Enter(dialog);
  }

 private:
  TPexaApp& app_;
  wxTimer timer_;
};

void ExpectNeverBack(const std::vector<Sample>& samples) {
  int gauge = 0;
  unsigned files = 0;
  for (const Sample& sample : samples) {
    EXPECT_GE(sample.gauge, gauge) << "the gauge went back: " << sample.status;
    gauge = std::max(gauge, sample.gauge);
    if (!sample.counted) continue;
    EXPECT_GE(sample.files_done, files) << sample.status;
    files = std::max(files, sample.files_done);
  }
}

}  // namespace

TEST(ProgressWindow, QuietUpdateFillsTheGaugeAndCountsToTheTotal) {
  Desk desk("en_GB.UTF-8");
  std::string sender = desk.Join("sender");
  std::string recipient = desk.Join("recipient");
  // A third of the files differ, a fifth of the rest are missing, and the
  // others are equal: the run's work is the files that differ or are missing.
  unsigned work = 0;
  for (int d = 0; d < kDirectories; ++d) {
    for (int f = 0; f < kFilesEach; ++f) {
      std::string name = FileName(d, f);
      WriteFile(sender + "/" + name, "new " + name + "\n");
      SetMtime(sender + "/" + name, 1700000000);
      if (f % 5 == 4) {
        ++work;
        continue;
      }
      WriteFile(recipient + "/" + name, "old\n");
      SetMtime(recipient + "/" + name, f % 3 == 0 ? 1600000000 : 1700000000);
      if (f % 3 == 0) ++work;
    }
  }
  desk.WriteSetup("Sender=" + sender + "\nRecipient=" + recipient + "\n");
  TPexaApp app;
  Sampler sampler(app, {});
  int status = sampler.RunSampled(true);
  EXPECT_EQ(0, status);
  ASSERT_EQ(2u, sampler.boxes.size());
  ExpectNeverBack(sampler.samples);

  // While the work went on the line counted some of it; at the closing
  // box the gauge is full and the line names the whole work.
  bool between = std::any_of(sampler.samples.begin(), sampler.samples.end(),
                             [&](const Sample& s) { return s.counted && s.files_done < work; });
  EXPECT_TRUE(between) << "the status line never showed the work under way";
  const Sample& closing = sampler.at_boxes[1];
  EXPECT_EQ(100, closing.gauge);
  ASSERT_TRUE(closing.counted) << closing.status;
  EXPECT_EQ(work, closing.files_total);
  EXPECT_EQ(work, closing.files_done) << closing.status;
  EXPECT_NE(std::string::npos, closing.status.find("B/s")) << closing.status;
  EXPECT_EQ(std::string::npos, closing.status.find(" left")) << closing.status;
}

TEST(ProgressWindow, TheLineCountsOnWhileTheStopQuestionIsOpen) {
  Desk desk("de_AT.UTF-8");
  std::string sender = desk.Join("sender");
  std::string recipient = desk.Join("recipient");
  for (int d = 0; d < kDirectories; ++d) {
    for (int f = 0; f < kFilesEach; ++f) {
      WriteFile(sender + "/" + FileName(d, f), "new\n");
      WriteFile(recipient + "/" + FileName(d, f), "old\n");
      SetMtime(recipient + "/" + FileName(d, f), 1600000000);
    }
  }
  desk.WriteSetup("Sender=" + sender + "\nRecipient=" + recipient + "\n");
  TPexaApp app;

  // The stop question stays open until the line has moved on, then the
  // user lets the run go on.
  Sample asked;
  Sample answered;
  class OpenQuestion : public Sampler {
   public:
    using Sampler::Sampler;
    std::function<void()> on_question;

   protected:
    int Enter(wxDialog* dialog) override {
      BoxRecord record = RecordOf(dialog);
      if (record.buttons.size() == 2 && record.text.find("abbrechen ?") != std::string::npos &&
          on_question)
        on_question();
      return Sampler::Enter(dialog);
    }
  } sampler(app, {wxID_CANCEL});
  int status = RunProgram(
      app,
      [&](TPexaDlgClient& dialog) {
        ChooseSenderAndRecipient(dialog, true);
        sampler.on_question = [&] {
          asked = Read(dialog);
          HandleMessagesUntil(
              [&] {
                answered = Read(dialog);
                return answered.files_done > asked.files_done + 100;
              },
              20);
        };
        wxTimer ask;
        ask.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
          if (Read(dialog).files_done < 200) return;
          ask.Stop();
          dialog.AskToStopRun();
        });
        ask.Start(20);
        Click(dialog, res::kStartButton);
        ask.Stop();
      },
      60);
  EXPECT_EQ(0, status);
  ASSERT_EQ(3u, sampler.boxes.size());
  ASSERT_TRUE(asked.counted) << asked.status;
  EXPECT_GT(answered.files_done, asked.files_done + 100)
      << "the line stood still while the question was open: " << answered.status;
  // German: "von", the decimal comma; the run went on to the end.
  EXPECT_NE(std::string::npos, sampler.at_boxes[2].status.find(" von ")) << answered.status;
  EXPECT_EQ(100, sampler.at_boxes[2].gauge);
  EXPECT_EQ(0u, sampler.boxes[2].text.find("Der Abgleich der Verzeichnisse ist erfolgreich "
                                           "beendet!"))
      << sampler.boxes[2].text;
}

TEST(ProgressWindow, CopyAllCountsFromTheCopyProgramsRecords) {
  Desk desk("en_GB.UTF-8");
  std::string sender = desk.Join("sender");
  std::string recipient = desk.Join("recipient");
  constexpr int kCopyDirectories = 50;
  unsigned files = 0;
  for (int d = 0; d < kCopyDirectories; ++d) {
    for (int f = 0; f < kFilesEach; ++f, ++files)
      WriteFile(sender + "/" + FileName(d, f), std::string(1000, 'x'));
  }
  WriteFile(recipient + "/empty/.keep", "");
  std::remove((recipient + "/empty/.keep").c_str());
  desk.WriteSetup("Sender=" + sender + "\nRecipient=" + recipient + "\n");
  TPexaApp app;
  // OK to the copy-all question.
  Sampler sampler(app, {wxID_OK});
  int status = sampler.RunSampled(false);
  EXPECT_EQ(0, status);
  ASSERT_EQ(2u, sampler.boxes.size());
  EXPECT_EQ(0u, sampler.boxes[1].text.find("Copy all sender files!")) << sampler.boxes[1].text;
  ExpectNeverBack(sampler.samples);
  // The program was waited for: what it copied is all there.
  EXPECT_EQ(std::string(1000, 'x'), ReadFile(recipient + "/" + FileName(49, 199)));
  bool between = std::any_of(sampler.samples.begin(), sampler.samples.end(),
                             [&](const Sample& s) { return s.counted && s.files_done < files; });
  EXPECT_TRUE(between) << "the status line never counted while the copy program ran";
  // The last thing the window showed before it closed.
  ProgressView last = MainDialog(app).Progress();
  EXPECT_EQ(files, last.files_total);
  EXPECT_EQ(files, last.files_done);
  EXPECT_EQ(std::uint64_t{files} * 1000, last.bytes_done);
  EXPECT_EQ(100, GaugePosition(last));
}
