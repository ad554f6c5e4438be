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

  /// 0 while the dialog is open, else the result it was closed with.
  int close_result() const { return close_result_; }

  int GetSelIndex(ControlId list) override;
  std::string GetString(ControlId list, int index) override;
  void Told(const RunEvent& event) override;

  /// Entries the run left out, named on standard error as they come.
  LeftOutLines& left_out() { return left_out_; }

 protected:
  int Prompt(const char* text, const char* caption, bool ok_cancel, bool owned) override;
  bool IsButtonChecked(ControlId button) override;
  void ShowProgress(int) override {}
  void CloseDialog(int result) override { close_result_ = result; }

 private:
  std::FILE* in_;
  std::FILE* out_;
  std::map<int, bool> checked_;
  std::vector<std::string> items_;
  int sender_selection_ = -1;
  int recipient_selection_ = -1;
  int close_result_ = 0;
  LeftOutLines left_out_;
};
