// Whether xcopy may overwrite an existing file: the question and its answers.
#pragma once

#include <string>

namespace tools {

/// Whether an existing file may be overwritten (/-Y).
class OverwriteQuestion {
 public:
  virtual ~OverwriteQuestion() = default;
  virtual bool MayOverwrite(const std::string& target) = 0;
};

/// Asks on the terminal: Yes, No or All; without a terminal there is nobody
/// to say Yes, so the answer is No.
class TerminalQuestion : public OverwriteQuestion {
 public:
  bool MayOverwrite(const std::string& target) override;

 private:
  bool all_ = false;
};

}  // namespace tools
