// One setup table, scripted operator and temporary directory for whole runs
// of the start button's command, with the trees' contents read back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/run_features.h"
#include "engine/synchronize.h"
#include "tests/support/scripted_operator.h"
#include "tests/support/temp_dir.h"

/// A file as a run leaves it: its bytes, permission bits and last-write time.
struct FileState {
  std::string content;
  unsigned mode = 0;
  std::int64_t mtime = 0;
  bool operator==(const FileState& other) const {
    return content == other.content && mode == other.mode && mtime == other.mtime;
  }
};

class SyncWorld {
 public:
  /// Entries "Work" (the sender, `work/`) and "Stick" (the recipient, `stick/`).
  SyncWorld();
  /// Puts TEMP back: the next world's temporary directory is made below it.
  ~SyncWorld();

  std::string Work(const std::string& relative = "") const;
  std::string Stick(const std::string& relative = "") const;

  /// One run, Work to Stick, in `mode`, quiet unless told.
  SyncOutcome Sync(SyncMode mode, Execution execution = Execution::kReal,
                   const RunFeatures& features = {});
  /// The same with the real helper programs, waited for.
  SyncOutcome SyncWithTools(SyncMode mode, const RunFeatures& features = {});

  /// Writes `content` to `path` with the permission bits `mode` and the
  /// last-write time `time`.
  static void Put(const std::string& path, const std::string& content, std::int64_t time,
                  unsigned mode = 0644);

  /// Every file below `root` by its relative path; the versions folder too
  /// unless `versions` is false.
  static std::map<std::string, FileState> Files(const std::string& root, bool versions = false);
  /// Every directory below `root`, the versions folder left out.
  static std::vector<std::string> Directories(const std::string& root);

  /// The events of the last run as "ACTION PATH" lines, left-out events as
  /// "leave-out PATH: REASON", in order.
  std::vector<std::string> EventLines() const;

  ScopedTempDir tmp_;
  std::string temp_;

 private:
  void FreshOperator(SyncMode mode);
  std::string old_temp_;
  bool had_temp_ = false;

 public:
  SetupTable table_;
  ScriptedOperator ops_;
};
