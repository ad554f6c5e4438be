// The whole-run test world: two entries on temporary trees, runs through the
// scripted operator, and the trees read back.

#include "tests/support/sync_world.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "engine/kept_versions.h"
#include "platform/process.h"
#include "platform/run_lock.h"

namespace fs = std::filesystem;

namespace {

/// Starts nothing and says each program started well.
class IdleRunner : public ProgramRunner {
 public:
  bool Start(const std::string&, const std::vector<std::string>&, bool, int* status) override {
    if (status) *status = 0;
    return true;
  }
};

const char* ActionWord(RunAction action) {
  switch (action) {
    case RunAction::kCreate:
      return "create";
    case RunAction::kOverwrite:
      return "overwrite";
    case RunAction::kKeep:
      return "keep";
    case RunAction::kDecline:
      return "decline";
    case RunAction::kDelete:
      return "delete";
    case RunAction::kFail:
      return "fail";
    case RunAction::kLeaveOut:
      return "leave-out";
    case RunAction::kVersion:
      return "version";
  }
  return "?";
}

}  // namespace

SyncWorld::SyncWorld() {
  UseEnglish = true;
  temp_ = tmp_.Join("temp");
  fs::create_directories(temp_);
  fs::create_directories(tmp_.Join("work"));
  fs::create_directories(tmp_.Join("stick"));
  setenv("TEMP", temp_.c_str(), 1);
  const char* names[] = {"Work", "Stick"};
  for (const char* name : names) {
    SetupEntry& entry = table_.entries[table_.Count++];
    entry.Name.Assign(name);
    entry.Path.Assign(tmp_.Join(name == std::string("Work") ? "work" : "stick"));
  }
  ops_.SetItems({"Work", "Stick"});
  ops_.Select("Work", "Stick");
  ops_.checked[kQuietBox] = true;
}

std::string SyncWorld::Work(const std::string& relative) const {
  return relative.empty() ? tmp_.Join("work") : tmp_.Join("work/" + relative);
}

std::string SyncWorld::Stick(const std::string& relative) const {
  return relative.empty() ? tmp_.Join("stick") : tmp_.Join("stick/" + relative);
}

SyncOutcome SyncWorld::Run(SyncMode mode, Execution execution, const RunFeatures& features) {
  ops_.SetMode(mode);
  ops_.events.clear();
  ops_.prompts.clear();
  ops_.close_result = 0;
  IdleRunner runner;
  platform::RunLock lock;
  return Synchronize(table_, ops_, runner, lock, execution, features);
}

SyncOutcome SyncWorld::RunWithTools(SyncMode mode, const RunFeatures& features) {
  ops_.SetMode(mode);
  ops_.events.clear();
  ops_.prompts.clear();
  ops_.close_result = 0;
  SystemProgramRunner runner;
  platform::RunLock lock;
  SyncOutcome outcome = Synchronize(table_, ops_, runner, lock, Execution::kReal, features);
  platform::WaitForStartedPrograms();
  return outcome;
}

std::map<std::string, FileState> SyncWorld::Files(const std::string& root, bool versions) {
  std::map<std::string, FileState> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string relative = fs::relative(it->path(), root).string();
    if (!versions && relative == kVersionsFolderName) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    struct stat st;
    lstat(it->path().c_str(), &st);
    files[relative] = {ReadFile(it->path().string()), static_cast<unsigned>(st.st_mode & 07777),
                       static_cast<std::int64_t>(st.st_mtime)};
  }
  return files;
}

std::vector<std::string> SyncWorld::Directories(const std::string& root) {
  std::vector<std::string> directories;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string relative = fs::relative(it->path(), root).string();
    if (relative == kVersionsFolderName) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory() && !it->is_symlink()) directories.push_back(relative);
  }
  std::sort(directories.begin(), directories.end());
  return directories;
}

std::vector<std::string> SyncWorld::EventLines() const {
  std::vector<std::string> lines;
  for (const EventRecord& event : ops_.events) {
    std::string line = std::string(ActionWord(event.action)) + " " + event.path;
    if (event.action == RunAction::kLeaveOut || event.action == RunAction::kFail)
      line += ": " + event.reason;
    lines.push_back(line);
  }
  return lines;
}
