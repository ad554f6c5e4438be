// The operator services on a console: messages on standard output, answers
// from standard input, options and selections from the command line.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/left_out_lines.h"
#include "engine/operator_services.h"

/// The operator services on a console: every message goes to standard output
/// (caption, then text), OK/Cancel answers come from standard input, and the
/// options and list selections are set from the command line.
class ConsoleOperator : public OperatorServices {
 public:
  ConsoleOperator(std::FILE* in, std::FILE* out);

  /// Sets a check box or radio button, as the operator would in the window.
  void SetChecked(ControlId button, bool on) { checked_[button] = on; }
  /// Turns on exactly the radio button of `mode`.
  void SetMode(SyncMode mode);

  /// Adds `name` to both lists, which keep their items sorted like the
  /// window's drop-down lists, in the user's collation.
  void AddListedName(const char* name);
  /// Selects the first item of `list` whose text is `name`; false when none is.
  bool Select(ControlId list, std::string_view name);

  /// Messages, questions and answers as one JSON object a line (--json);
  /// failures and left-out entries are then left to the run's view.
  void WriteJson() { json_ = true; }
  bool writes_json() const { return json_; }

  /// 0 while the dialog is open, else the result it was closed with.
  int close_result() const { return close_result_; }

  int GetSelIndex(ControlId list) override;
  std::string GetString(ControlId list, int index) override;
  void Told(const RunEvent& event) override;

  /// Entries the run left out, named on standard error as they come.
  LeftOutLines& left_out() { return left_out_; }

 protected:
  int Prompt(const char* text, const char* caption, bool ok_cancel, bool owned) override;
  /// Shows a box as Prompt does, with its answer already given.
  int ShowAnswered(const char* text, const char* caption, bool ok);
  bool IsButtonChecked(ControlId button) override;
  void ShowProgress(int) override {}
  void CloseDialog(int result) override { close_result_ = result; }

 private:
  /// Ends a question's box once it is answered.
  void Answered(bool ok, const char* plain_end);

  std::FILE* in_;
  std::FILE* out_;
  std::map<int, bool> checked_;
  std::vector<std::string> items_;
  int sender_selection_ = -1;
  int recipient_selection_ = -1;
  int close_result_ = 0;
  bool json_ = false;
  LeftOutLines left_out_;
};
