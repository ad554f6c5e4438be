/*
 * Checks the behaviour that operators share: choosing the language, picking the text in that
 * language, stepping the progress gauge, reading the options and turning the answers of boxes into
 * OK or Cancel. ScriptedOperator stands in for the window; it takes its answers from a queue and
 * records the prompts and gauge positions that reach it. UseEnglish and ProgressCounter are
 * globals that outlast a test, so a test has to set them before it relies on them.
 */
#include "engine/operator_services.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/scripted_operator.h"

// The low ten bits of a Windows language identifier hold the primary language and the rest the
// country: 0x0C07 and 0x0807 both leave 7, whereas 0x0809 leaves 9.
TEST(SelectLanguage, PrimaryLanguageSevenIsGerman) {
  struct Case {
    std::uint16_t id;
    bool english;
  } cases[] = {
      {0x0407, false},  // German (Germany)
      {0x0C07, false},  // German (Austria)
      {0x0807, false},  // German (Switzerland)
      {0x0809, true},   // English (United Kingdom)
      {0x040C, true},   // French
      {0x0000, true},
  };
  for (const Case& c : cases) {
    // Starts from the opposite value, so a call that changed nothing would fail.
    UseEnglish = !c.english;
    SelectLanguage(c.id);
    EXPECT_EQ(c.english, UseEnglish) << std::hex << c.id;
  }
}

TEST(SelectLanguage, FromTheLocaleOfTheSystem) {
  struct Case {
    const char* lang;
    bool english;
  } cases[] = {
      {"de_AT.UTF-8", false},
      {"de_CH.UTF-8", false},
      {"de", false},
      {"de_DE@euro", false},
      {"en_GB.UTF-8", true},
      {"fr_FR.UTF-8", true},
      {"C", true},
      {"POSIX", true},
      {"", true},
      {"dek_XX", true},
  };
  // Both variables rank above LANG and would hide the values of the table if the environment had
  // them set.
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  for (const Case& c : cases) {
    setenv("LANG", c.lang, 1);
    SelectLanguage();
    EXPECT_EQ(c.english, UseEnglish) << c.lang;
  }
  // LC_ALL wins over LANG; an empty LC_ALL does not count.
  setenv("LANG", "en_GB.UTF-8", 1);
  setenv("LC_ALL", "de_AT.UTF-8", 1);
  SelectLanguage();
  EXPECT_FALSE(UseEnglish);
  setenv("LC_ALL", "", 1);
  // LANG is still English here, so German can only come from LC_MESSAGES, once the empty LC_ALL is
  // passed over.
  setenv("LC_MESSAGES", "de_CH.UTF-8", 1);
  SelectLanguage();
  EXPECT_FALSE(UseEnglish);
}

TEST(TextPair, FollowsUseEnglish) {
  TextPair pair{"Meldung", "Message"};
  UseEnglish = false;
  EXPECT_STREQ("Meldung", pair.Get());
  UseEnglish = true;
  EXPECT_STREQ("Message", pair.Get());
}

// The counter is shown first and raised afterwards. Steps 1 to 101 show 0 to 100, step 102 shows 0
// again and leaves the counter at 1. The 57 makes sure that the reset does its part.
TEST(ProgressCounter, WrapsAfterAHundred) {
  ScriptedOperator ops;
  ProgressCounter = 57;
  ops.ResetProgress();
  EXPECT_TRUE(ops.progress.empty()) << "reset leaves the gauge alone";
  for (int i = 0; i < 102; ++i) ops.StepProgress();
  ASSERT_EQ(102u, ops.progress.size());
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(i, ops.progress[i]);
  EXPECT_EQ(0, ops.progress[101]);
  EXPECT_EQ(1, ProgressCounter);
}

TEST(OperatorServices, ModeComesFromThreeRadios) {
  ScriptedOperator ops;
  EXPECT_EQ(SyncMode::kDateTime, ops.GetSyncMode());
  for (SyncMode mode : {SyncMode::kFileSize, SyncMode::kCopyAll, SyncMode::kDeleteAndCopyAll,
                        SyncMode::kDateTime}) {
    ops.SetMode(mode);
    EXPECT_EQ(mode, ops.GetSyncMode());
  }
  // Radio 112 itself is never asked.
  ops.SetMode(SyncMode::kFileSize);
  ops.checked[kFileSizeRadio] = false;
  EXPECT_EQ(SyncMode::kFileSize, ops.GetSyncMode());
}

TEST(OperatorServices, PromptAnswers) {
  ScriptedOperator ops;
  ops.answers = {kAnswerCancel, kAnswerOk, 7};
  // The Cancel at the head of the queue stays there for the next prompt.
  EXPECT_EQ(kAnswerOk, ops.ShowPrompt("a", "c", false)) << "OK-only takes no answer";
  EXPECT_EQ(kAnswerCancel, ops.ShowPrompt("b", "c", true));
  EXPECT_EQ(kAnswerOk, ops.ShowPrompt("c", "c", true));
  EXPECT_EQ(kAnswerCancel, ops.ShowPrompt("d", "c", true)) << "anything but OK is Cancel";
  EXPECT_EQ(kAnswerCancel, ops.ShowPrompt("e", "c", true)) << "queue dry";
  EXPECT_EQ(1, ops.unanswered);
  ASSERT_EQ(5u, ops.prompts.size());
  EXPECT_FALSE(ops.prompts[0].ok_cancel);
  EXPECT_TRUE(ops.prompts[1].ok_cancel);
}

TEST(OperatorServices, AfterCloseOptionsReadOffAndGaugeIsLeftAlone) {
  ScriptedOperator ops;
  // Checked on purpose, so that Quiet() reading false below is due to the close.
  ops.checked[kQuietBox] = true;
  ops.ResetProgress();
  ops.StepProgress();
  ops.CmOk();
  EXPECT_EQ(kAnswerOk, ops.close_result);
  EXPECT_TRUE(ops.IsClosed());
  EXPECT_FALSE(ops.Subdirectories());
  EXPECT_FALSE(ops.Quiet());
  // File size is the mode left over when none of the other radios reads as checked.
  EXPECT_EQ(SyncMode::kFileSize, ops.GetSyncMode());
  ops.StepProgress();
  ops.StepProgress();
  // Only the step before the close reached the gauge, yet the counter went on from 1 to 3.
  EXPECT_EQ((std::vector<int>{0}), ops.progress);
  EXPECT_EQ(3, ProgressCounter);
  ops.CmCancel();
  EXPECT_EQ(kAnswerOk, ops.close_result) << "a second close has no effect";
  ops.ShowPrompt("late", "c", false);
  EXPECT_FALSE(ops.prompts.back().owned);
}

// A box dismissed with Esc or its close box answers Cancel, whatever buttons
// it had; an OK-only box still counts as OK.
TEST(OperatorServices, DismissedOkOnlyBoxIsOk) {
  class Dismissing : public ScriptedOperator {
   protected:
    // Replaces only the inner step that shows the box, so ShowPrompt still turns the result into
    // an answer. The base is called to keep the prompt recorded.
    int Prompt(const char* text, const char* caption, bool ok_cancel, bool owned) override {
      ScriptedOperator::Prompt(text, caption, ok_cancel, owned);
      return kAnswerCancel;
    }
  } ops;
  EXPECT_EQ(kAnswerOk, ops.ShowPrompt("a", "c", false));
  EXPECT_EQ(kAnswerCancel, ops.ShowPrompt("b", "c", true));
}
