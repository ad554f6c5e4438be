#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/operator_services.h"

/// One message box as the engine asked for it.
struct PromptRecord {
  std::string text;
  std::string caption;
  bool ok_cancel = false;
  bool owned = true;  ///< false once the dialog had been closed
};

/// One run event, with its texts copied.
struct EventRecord {
  RunAction action;
  std::string path;
  std::string reason;
  std::string from;  ///< of a move or a copy from the recipient
};

/// A window-less operator: OK/Cancel answers come from a queue (Cancel when
/// it runs dry), every prompt and every gauge value is recorded.
class ScriptedOperator : public OperatorServices {
 public:
  ScriptedOperator();

  /// Answers for the coming OK/Cancel prompts, in order; OK-only boxes take none.
  std::deque<int> answers;
  std::vector<PromptRecord> prompts;
  std::vector<int> progress;
  /// Check states by control id; the dialog's defaults after set-up.
  std::map<int, bool> checked;
  /// Items of both lists, as the sorted drop-down lists would hold them.
  std::vector<std::string> items;
  int sender_selection = -1;
  int recipient_selection = -1;
  /// 0 while open, else the result the dialog was closed with.
  int close_result = 0;
  /// OK/Cancel prompts that found the answer queue empty.
  int unanswered = 0;
  std::vector<EventRecord> events;
  /// StopRequested turns true once this many prompts have been shown; never
  /// while negative.
  int stop_after_prompts = -1;

  /// The work each WorkPlanned told: files, then bytes.
  std::vector<std::pair<unsigned, std::uint64_t>> planned;
  /// The planned files a copy program's records told, and their bytes.
  unsigned helper_files = 0;
  std::uint64_t helper_bytes = 0;
  /// Whether the run waits for the copy programs, as the console does.
  bool waits_for_copy_programs = false;

  void SetMode(SyncMode mode);
  /// Fills `items` sorted, as the lists sort them.
  void SetItems(std::vector<std::string> names);
  /// Selects by text; an empty text leaves the list without selection.
  void Select(const std::string& sender, const std::string& recipient);

  int GetSelIndex(ControlId list) override;
  std::string GetString(ControlId list, int index) override;
  void Told(const RunEvent& event) override;
  bool StopRequested() override;
  bool WaitsForCopyPrograms() override { return waits_for_copy_programs; }
  void WorkPlanned(unsigned files, std::uint64_t bytes) override {
    planned.emplace_back(files, bytes);
  }
  void HelperHandled(std::string_view relative, std::uint64_t bytes) override {
    (void)relative;
    ++helper_files;
    helper_bytes += bytes;
  }

  /// Texts of all prompts, in order.
  std::vector<std::string> Texts() const;

 protected:
  int Prompt(const char* text, const char* caption, bool ok_cancel, bool owned) override;
  bool IsButtonChecked(ControlId button) override;
  void ShowProgress(int value) override;
  void CloseDialog(int result) override;
};
