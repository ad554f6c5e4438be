// One failure line for each kind of operation that can fail.
#include "engine/failure_line.h"

#include "engine/escaped_text.h"
#include "engine/text_format.h"
#include "engine/texts.h"

namespace {

// "%s" the program, the path, the system's reason.
constexpr TextPair kCannotCopy = {"%s: '%s' kann nicht kopiert werden: %s\n",
                                  "%s: cannot copy '%s': %s\n"};
// "gelesen", as the message that names the unread directories says.
constexpr TextPair kCannotList = {"%s: '%s' kann nicht gelesen werden: %s\n",
                                  "%s: cannot list '%s': %s\n"};
// Both languages must keep the three "%s" in the same order, because FailureLine passes one list
// of arguments whichever text Get() returns.
constexpr TextPair kCannotWrite = {"%s: '%s' kann nicht geschrieben werden: %s\n",
                                   "%s: cannot write '%s': %s\n"};
// The German text equals that of kCannotList; only the English tells reading from listing.
constexpr TextPair kCannotRead = {"%s: '%s' kann nicht gelesen werden: %s\n",
                                  "%s: cannot read '%s': %s\n"};
constexpr TextPair kCannotOpen = {"%s: '%s' kann nicht geöffnet werden: %s\n",
                                  "%s: cannot open '%s': %s\n"};
constexpr TextPair kCannotEmpty = {"%s: '%s' kann nicht geleert werden: %s\n",
                                   "%s: cannot empty '%s': %s\n"};
constexpr TextPair kCannotRun = {"%s: '%s' kann nicht ausgeführt werden: %s\n",
                                 "%s: cannot run '%s': %s\n"};

// A directory that could not be copied gets the same line as a file. The reference returned is to
// a constant of this namespace, so it stays valid.
const TextPair& LineOf(FailedOperation operation) {
  switch (operation) {
    case FailedOperation::kCopy:
    case FailedOperation::kCopyDirectory:
      return kCannotCopy;
    case FailedOperation::kList:
      return kCannotList;
    case FailedOperation::kWrite:
      return kCannotWrite;
    case FailedOperation::kRead:
      return kCannotRead;
    case FailedOperation::kOpen:
      return kCannotOpen;
    case FailedOperation::kEmpty:
      return kCannotEmpty;
    case FailedOperation::kRun:
      return kCannotRun;
  }
  // Reached only by a value that is none of the cases above. With no default label, a compiler can
  // warn when a new operation lacks its case.
  return kCannotCopy;
}

}  // namespace

// `program` is copied because a string_view need not end in a NUL, which "%s" requires; the
// temporaries last until FormatText returns. The path and the reason are escaped, so a line feed
// in either cannot split the line, but `program` is printed as it stands.
std::string FailureLine(std::string_view program, const RunEvent& event) {
  return FormatText(LineOf(event.operation).Get(), std::string(program).c_str(),
                    EscapeText(event.path).c_str(), EscapeText(event.reason).c_str());
}
