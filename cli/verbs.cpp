// What every verb shares: the usage error line, its words, the setup file.
#include "cli/verbs.h"

#include <cstdio>

#include "engine/text_format.h"

namespace {

constexpr TextPair kHelpHint = {"Mehr dazu: velmar-cli --help", "Try: velmar-cli --help"};
// These three end in a space because the caller appends the rest: an unknown "--foo" given to
// verify reads "unknown option for verify: --foo".
constexpr TextPair kUnknownOption = {"unbekannte Option für ", "unknown option for "};
constexpr TextPair kMissingValue = {"fehlender Wert für ", "missing value for "};
constexpr TextPair kWrongCount = {"falsche Zahl von Argumenten; richtig: velmar-cli ",
                                  "wrong number of arguments; use: velmar-cli "};
// "%s" is the entry name as given on the command line.
constexpr TextPair kNotListed = {"Der Eintrag %s steht nicht in der Liste der Datei setup.def!",
                                 "Entry %s is not listed in file setup.def!"};

}  // namespace

// Returning the status lets a caller write "return UsageError(...)". The text is an argument of
// the format and not the format itself, so a percent sign in a user's word prints as it stands.
int UsageError(const std::string& text) {
  std::fprintf(stderr, "velmar-cli: %s (%s)\n", text.c_str(), kHelpHint.Get());
  return kExitUsage;
}

// Goes over the words once, left to right, and stops at the first error, so after false `out` may
// hold only part of them.
bool ParseVerbWords(const Verb& verb, const VerbWords& words,
                    std::initializer_list<KnownOption> known, std::size_t min_positional,
                    std::size_t max_positional, VerbArguments* out) {
  out->positional.clear();
  out->flags.clear();
  out->all.clear();
  bool options_end = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // An empty word and a lone "-" are shorter than two characters and count as positional, as
    // does everything after "--".
    if (options_end || word.size() < 2 || word[0] != '-') {
      out->positional.push_back(word);
      continue;
    }
    if (word == "--") {
      options_end = true;
      continue;
    }
    std::string_view name = word;
    std::string value;
    bool has_value = false;
    // Only the first '=' splits: "--mode=a=b" gives the value "a=b". "--mode=" gives an empty
    // value but still sets has_value, so the next word is not taken for it.
    if (std::size_t equals = name.find('='); equals != std::string_view::npos) {
      value = word.substr(equals + 1);
      name = name.substr(0, equals);
      has_value = true;
    }
    const KnownOption* option = nullptr;
    for (const KnownOption& flag : known) {
      if (flag.name == name) option = &flag;
    }
    // A flag that takes no value is refused when given one: "--quiet=1" gets the same message as
    // an unknown option.
    if (!option || (has_value && !option->takes_value)) {
      UsageError(std::string(kUnknownOption.Get()) + verb.name + ": " + word);
      return false;
    }
    if (option->takes_value && !has_value) {
      if (i + 1 == words.size()) {
        UsageError(std::string(kMissingValue.Get()) + word);
        return false;
      }
      // The next word is taken whatever it looks like, even with a leading '-'. Advancing i here
      // keeps the loop from reading it again as a word of its own.
      value = words[++i];
    }
    // After "--mode a --mode b" the map holds only "b", while the multimap holds "a" and then "b",
    // since equal keys keep their order of insertion.
    out->flags[std::string(name)] = value;
    out->all.emplace(std::string(name), value);
  }
  std::size_t count = out->positional.size();
  if (count < min_positional || count > max_positional) {
    UsageError(std::string(kWrongCount.Get()) + verb.name + " " + verb.synopsis);
    return false;
  }
  return true;
}

bool LoadSetup(const CliOptions& options, SetupTable& table, ConsoleOperator& ops,
               const ListedNameSink& sink) {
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
  if (FindEntryByName(table, name, &found, pattern) && !IsGuardEntry(table.entries[found])) {
    // Written only on success, so on failure the caller's index keeps its value; a caller that
    // needs no index may pass null.
    if (index) *index = found;
    return true;
  }
  ShowError(ops, FormatText(kNotListed.Get(), std::string(name).c_str()));
  return false;
}
