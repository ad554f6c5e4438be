// Answering and recording the program's message boxes in the window tests.
#pragma once

#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include <wx/modalhook.h>

/// One message box as the program showed it.
struct BoxRecord {
  std::string text;     ///< UTF-8
  std::string caption;  ///< UTF-8
  std::vector<std::string> buttons;
  bool owned = false;  ///< it had a parent window
  bool operator==(const BoxRecord&) const = default;
};

/// For test failures: the whole record.
void PrintTo(const BoxRecord& record, std::ostream* out);

/// Answers the program's message boxes instead of the user and records them.
/// OK-only boxes are answered with OK; OK/Cancel boxes take the next answer
/// (wxID_OK or wxID_CANCEL); a box with a button of its own (wxHELP) takes
/// the next answer when it is wxID_HELP. An OK/Cancel box with no answer left goes on to
/// the safety net, which fails the test.
class PromptAnswerer : public wxModalDialogHook {
 public:
  explicit PromptAnswerer(std::deque<int> answers = {});

  std::deque<int> answers;
  std::vector<BoxRecord> boxes;

 protected:
  int Enter(wxDialog* dialog) override;
};

/// Registered for the whole test program: any box that no answerer takes
/// fails the test and is answered with Cancel, so that no test can hang on a box.
class UnexpectedBoxNet : public wxModalDialogHook {
 protected:
  int Enter(wxDialog* dialog) override;
};

/// The test program's safety net. A test that lets a box really show takes
/// it out meanwhile (Unregister) and puts it back (Register).
UnexpectedBoxNet& SafetyNet();

/// The record of a message box.
BoxRecord RecordOf(wxDialog* dialog);

/// `text` with the seconds of a closing box's counts ("in 0.4 s.", "in 0,4
/// s.") shown as "in # s.": they differ from run to run.
std::string TimeMasked(std::string text);

/// The counts a closing box of an English window shows below its message,
/// the time masked: created, overwritten, kept, declined, failed, deleted,
/// left out, kept as versions, then the bytes copied as shown.
std::string EnglishCounts(std::vector<unsigned> counts, const std::string& bytes = "0 B");
