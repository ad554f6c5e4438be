// Entries for the paths given on the command line, beside setup.def's.
#include "cli/path_entries.h"

#include <vector>

#include "platform/path.h"

namespace {

// An entry's Name has room for 79 bytes; a longer path is named by its end,
// which the prompts show before each file's path.
constexpr std::string_view kCutMark = "...";

std::string PathEntryName(std::string_view path) {
  constexpr std::size_t kRoom = 79;
  if (path.size() <= kRoom) return std::string(path);
  return std::string(kCutMark) + std::string(path.substr(path.size() - (kRoom - kCutMark.size())));
}

// "/home/me/Documents/" is the same directory as "/home/me/Documents"; the
// entry's path takes no separator at its end, as the scanner adds one.
std::string_view WithoutTrailingSeparators(std::string_view path) {
  while (path.size() > 1 && path.back() == platform::kPathSeparator) path.remove_suffix(1);
  return path;
}

// Makes room for the path entries in a full table: only the entries the
// words name, and their guard entries, can take part in the run.
void KeepOnlyNamed(SetupTable& table, const std::vector<std::string>& names) {
  int kept = 0;
  for (int i = 0; i < table.Count; ++i) {
    bool named = false;
    for (const std::string& name : names) {
      named = named || table.entries[i].Name == name || table.entries[i].Name == "Ex" + name;
    }
    if (!named) continue;
    if (kept != i) table.entries[kept] = table.entries[i];
    ++kept;
  }
  table.Count = kept;
}

void AddPathEntry(SetupTable& table, ConsoleOperator& ops, std::string_view word) {
  std::string_view path = WithoutTrailingSeparators(word);
  SetupEntry& entry = table.entries[table.Count++];
  entry = SetupEntry();
  entry.Name.Assign(PathEntryName(path));
  // The run's path check refuses it, as it refuses a cut setup.def path.
  if (!entry.Path.Assign(path)) entry.damage = PathDamage::kTooLong;
  ops.AddListedName(entry.Name.c_str());
}

bool SelectWord(const SetupTable& table, ConsoleOperator& ops, ControlId list,
                const std::string& word) {
  std::string name =
      IsPathWord(word) ? PathEntryName(WithoutTrailingSeparators(word)) : std::string(word);
  if (ops.Select(list, name)) return true;
  EntryPattern unused;
  FindListedEntry(table, ops, word, nullptr, &unused);
  return false;
}

}  // namespace

bool IsPathWord(std::string_view word) {
  return !word.empty() && word[0] == platform::kPathSeparator;
}

bool ChooseEntries(const CliOptions& options, const std::string& sender,
                   const std::string& recipient, SetupTable& table, ConsoleOperator& ops) {
  std::vector<std::string> names;
  std::vector<std::string> paths;
  for (const std::string* word : {&sender, &recipient}) {
    (IsPathWord(*word) ? paths : names).push_back(*word);
  }
  table = SetupTable();
  // Two paths need no setup.def; one is read only when --setup names it.
  if (!names.empty() || !options.setup_file.empty()) {
    if (!LoadSetup(options, table, ops)) return false;
  }
  if (table.Count + static_cast<int>(paths.size()) > MaxSetupEntries) KeepOnlyNamed(table, names);
  for (const std::string& path : paths) AddPathEntry(table, ops, path);
  // The names are chosen as in the lists, which hold no guard entry.
  return SelectWord(table, ops, kSenderList, sender) &&
         SelectWord(table, ops, kRecipientList, recipient);
}
