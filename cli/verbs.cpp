// What every verb shares: the usage error line, its words, the setup file.
#include "cli/verbs.h"

#include <cstdio>

#include "engine/text_format.h"

namespace {

constexpr TextPair kHelpHint = {"Mehr dazu: velmar-cli --help", "Try: velmar-cli --help"};
// "%s" is the entry name as given on the command line.
constexpr TextPair kNotListed = {"Der Eintrag %s steht nicht in der Liste der Datei setup.def!",
                                 "Entry %s is not listed in file setup.def!"};

}  // namespace

int UsageError(const std::string& text) {
  // `text` is an argument here, not the format, so a percent sign in a word the user typed prints
  // as it stands.
  std::fprintf(stderr, "velmar-cli: %s (%s)\n", text.c_str(), kHelpHint.Get());
  return kExitUsage;
}

bool LoadSetup(const CliOptions& options, SetupTable& table, ConsoleOperator& ops,
               const ListedNameSink& sink) {
  // A path given with --setup is used as it is; the lookup runs only when the option is empty.
  std::string path = options.setup_file.empty() ? LocateSetupFile() : options.setup_file;
  ReadResult result = ReadSetupFile(
      table, ops,
      [&](const char* name) {
        ops.AddListedName(name);
        if (sink) sink(name);
      },
      path);
  return result == ReadResult::kOpened;
}

bool FindListedEntry(const SetupTable& table, ConsoleOperator& ops, std::string_view name,
                     int* index, EntryPattern* pattern) {
  int found = -1;
  // A guard entry counts as not listed, so asking for one by name gives the same message as an
  // unknown name. `index` may be null and is written only on success.
  if (FindEntryByName(table, name, &found, pattern) && !IsGuardEntry(table.entries[found])) {
    if (index) *index = found;
    return true;
  }
  // The view need not end in a null character, so it is copied into a string, which lives until
  // the whole call is done.
  ShowError(ops, FormatText(kNotListed.Get(), std::string(name).c_str()));
  return false;
}
