// The setup-file reader on any bytes, then the lookup of every listed name.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/setup_table.h"
#include "tests/support/scripted_operator.h"

namespace {

/// A private directory for the setup file, removed when the fuzzer exits.
struct SetupDirectory {
  SetupDirectory() {
    char pattern[] = "/tmp/velmar-fuzz-setup-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    dir = pattern;
    path = dir + "/setup.def";
  }
  ~SetupDirectory() {
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
  std::string dir;
  std::string path;
};

const std::string& SetupPath() {
  static SetupDirectory directory;
  return directory.path;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "setup file: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = SetupPath();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::abort();
  if (size) std::fwrite(data, 1, size, file);
  std::fclose(file);

  static SetupTable table;  // large; kept out of the stack
  ScriptedOperator ops;
  std::vector<std::string> listed;
  ReadResult result = ReadSetupFile(
      table, ops, [&](const char* name) { listed.emplace_back(name); }, path);
  if (result != ReadResult::kOpened) Fail("an existing file was not opened");
  if (table.Count < 0 || table.Count > MaxSetupEntries) Fail("Count out of range");

  std::size_t guards = 0;
  for (int i = 0; i < table.Count; ++i) {
    const SetupEntry& entry = table.entries[i];
    if (entry.Name.size() <= 3) Fail("a name of 3 characters or fewer was stored");
    if (entry.Name.view().find(' ') != std::string_view::npos) Fail("a name kept a space");
    if (entry.Name.size() > 79 || entry.Path.size() > 259 || entry.Note.size() > 79)
      Fail("a field beyond its capacity");
    // A NUL ends a field: the lists and the system see the text up to it.
    for (std::string_view field : {entry.Name.view(), entry.Path.view(), entry.Note.view()})
      if (field.find('\0') != std::string_view::npos) Fail("a field holds a NUL byte");
    if (IsGuardEntry(entry)) {
      ++guards;
      continue;
    }
    if (!entry.Note.empty()) Fail("a listed entry kept a note");
  }
  if (listed.size() + guards != static_cast<std::size_t>(table.Count))
    Fail("listed names and guard entries do not add up to Count");

  // Every listed name finds the first entry of that name.
  for (const std::string& name : listed) {
    int index = -1;
    EntryPattern pattern;
    if (!FindEntryByName(table, name, &index, &pattern)) Fail("a listed name is not found");
    if (index < 0 || index >= table.Count || !(table.entries[index].Name == name))
      Fail("FindEntryByName gave another entry");
    for (int i = 0; i < index; ++i)
      if (table.entries[i].Name == name) Fail("FindEntryByName skipped an earlier entry");
    std::string want = std::string(table.entries[index].Path.view()) + "/*";
    if (pattern.view() != std::string_view(want).substr(0, EntryPattern::kCapacity))
      Fail("the pattern is not the Path and \"/*\"");
  }
  // Too-many messages are OK-only boxes; nothing else is shown for a file that opens.
  for (const PromptRecord& prompt : ops.prompts)
    if (prompt.ok_cancel) Fail("an OK/Cancel prompt while reading");
  return 0;
}
