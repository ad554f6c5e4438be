// What deltree and xcopy did, entry by entry, written back to the program
// that started them on the descriptor VELMAR_RESULT_FD names.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "engine/run_line.h"
#include "engine/run_report.h"

namespace tools {

/// One run line (engine/run_line.h) a record, without the sides: the path
/// relative to the tree's root, a directory's with a separator at its end.
/// Beside them, a line "staged<TAB>PATH" (PATH escaped as in a run line)
/// says that a file's copy has begun: no result, only progress, for the
/// program that waits to show. Without VELMAR_RESULT_FD it writes nothing;
/// a reader that went away stops the records, never the program.
class ResultRecords {
 public:
  /// The records of this process, opened from the environment on first use.
  static ResultRecords& Get();

  bool enabled() const { return fd_ >= 0; }
  /// With `source`, the file's record tells what its source was as copied
  /// (engine/run_line.h, RecordedSource).
  void Add(RunAction action, std::string_view relative, std::string_view reason = {},
           const RecordedSource* source = nullptr);
  /// The progress line of a file whose copy has begun.
  void Staged(std::string_view relative);
  /// Writes what is buffered; also done when the buffer is full, a tenth of
  /// a second after the last write, and at exit.
  void Flush();

  ~ResultRecords();

 private:
  ResultRecords();
  void Buffered();

  int fd_ = -1;
  std::string buffer_;
  std::chrono::steady_clock::time_point flushed_;
};

}  // namespace tools
