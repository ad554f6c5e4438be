// The whole-run test world: two entries on temporary trees, runs through the
// scripted operator, and the trees read back.

#include "tests/support/sync_world.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "engine/kept_versions.h"
#include "engine/run_line.h"
#include "platform/process.h"
#include "platform/run_lock.h"

namespace fs = std::filesystem;

namespace {

/// Starts nothing and says each program started well.
class IdleRunner : public ProgramRunner {
 public:
  // `status` is optional; when given it gets 0, as if the program had ended well. Sync therefore
  // has no programs to wait for, unlike SyncWithTools.
  bool Start(const std::string&, const std::vector<std::string>&, bool, int* status) override {
    if (status) *status = 0;
    return true;
  }
};

}  // namespace

SyncWorld::SyncWorld() {
  // The value is copied because the setenv below may invalidate getenv's pointer. The flag keeps
  // an unset TEMP apart from an empty one, so that the destructor can restore either.
  if (const char* temp = std::getenv("TEMP")) {
    had_temp_ = true;
    old_temp_ = temp;
  }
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
  // SetItems sorts, so the operator's list reads Stick, Work while the table was filled as Work,
  // Stick: an index into one is not an index into the other.
  ops_.SetItems({"Work", "Stick"});
  ops_.Select("Work", "Stick");
  ops_.checked[kQuietBox] = true;
}

SyncWorld::~SyncWorld() {
  if (had_temp_) {
    setenv("TEMP", old_temp_.c_str(), 1);
  } else {
    unsetenv("TEMP");
  }
}

std::string SyncWorld::Work(const std::string& relative) const {
  // Without the empty case the root would end in a slash and differ from the path in the setup
  // entry.
  return relative.empty() ? tmp_.Join("work") : tmp_.Join("work/" + relative);
}

std::string SyncWorld::Stick(const std::string& relative) const {
  return relative.empty() ? tmp_.Join("stick") : tmp_.Join("stick/" + relative);
}

// Carries over the script (answers not yet used, check states, stop limit, items, selections) and
// drops the records of the last run. A field not copied here is back at its default in each run,
// so a new scripted setting has to be added to the list.
void SyncWorld::FreshOperator(SyncMode mode) {
  // Each run has a dialog of its own: the last one was closed.
  ScriptedOperator fresh;
  fresh.answers = ops_.answers;
  fresh.checked = ops_.checked;
  fresh.stop_after_prompts = ops_.stop_after_prompts;
  fresh.items = ops_.items;
  fresh.sender_selection = ops_.sender_selection;
  fresh.recipient_selection = ops_.recipient_selection;
  ops_ = fresh;
  // Comes after the copy, because the copied check states still hold the mode of the run before.
  ops_.SetMode(mode);
}

SyncOutcome SyncWorld::Sync(SyncMode mode, Execution execution, const RunFeatures& features) {
  FreshOperator(mode);
  IdleRunner runner;
  platform::RunLock lock;
  return Synchronize(table_, ops_, runner, lock, execution, features);
}

SyncOutcome SyncWorld::SyncWithTools(SyncMode mode, const RunFeatures& features) {
  FreshOperator(mode);
  SystemProgramRunner runner;
  platform::RunLock lock;
  SyncOutcome outcome = Synchronize(table_, ops_, runner, lock, Execution::kReal, features);
  // Helper programs may still be at work when Synchronize returns; the trees are ready to be read
  // only after this wait.
  platform::WaitForStartedPrograms();
  return outcome;
}

// The order matters: chmod makes the bits exact whatever the umask took away at creation, and the
// time is set last because writing the content would move it to now.
void SyncWorld::Put(const std::string& path, const std::string& content, std::int64_t time,
                    unsigned mode) {
  WriteFile(path, content);
  chmod(path.c_str(), mode);
  SetMtime(path, time);
}

std::map<std::string, FileState> SyncWorld::Files(const std::string& root, bool versions) {
  std::map<std::string, FileState> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string relative = fs::relative(it->path(), root).string();
    // The whole relative path is compared, so only the versions folder directly below `root` is
    // left out, not one of that name deeper down. Skipping the entry alone would still walk its
    // contents; disable_recursion_pending prevents that.
    if (!versions && relative == kVersionsFolderName) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    struct stat st;
    lstat(it->path().c_str(), &st);
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits:
    // 0100644 becomes 0644. Times are whole seconds, as Put sets them.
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
    // is_directory follows links, so a link to a directory has to be excluded by its own test.
    if (it->is_directory() && !it->is_symlink()) directories.push_back(relative);
  }
  // The iterator promises no order; sorting lets tests compare whole lists.
  std::sort(directories.begin(), directories.end());
  return directories;
}

std::vector<std::string> SyncWorld::EventLines() const {
  std::vector<std::string> lines;
  for (const EventRecord& event : ops_.events) {
    // A move reads as action, old path, arrow, new path. Failures get their reason appended as
    // left-out files do; for other actions the reason is dropped.
    std::string line = std::string(ActionWord(event.action)) + " " +
                       (event.from.empty() ? "" : event.from + std::string(kMoveArrow)) +
                       event.path;
    if (event.action == RunAction::kLeaveOut || event.action == RunAction::kFail)
      line += ": " + event.reason;
    lines.push_back(line);
  }
  return lines;
}
