// The verbs of velmar-cli, their exit statuses and the parsing they share.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/console_operator.h"
#include "engine/setup_table.h"
#include "engine/texts.h"

// Each verb of velmar-cli is a Verb defined in a file of its own
// (cli/<name>_verb.cpp), declared below and named once in the table of
// cli/main.cpp, which also builds --help from it.

/// Exit statuses of velmar-cli.
enum ExitStatus : int {
  kExitOk = 0,
  kExitFailed = 1,  ///< a message said what went wrong
  kExitUsage = 2,   ///< the command line was wrong; one line on standard error
};

/// Options that hold for every verb, wherever they stand on the line.
struct CliOptions {
  std::string setup_file;  ///< --setup FILE; empty: looked up like the window does
};

/// The words after the verb, global options taken out, in order.
using VerbWords = std::vector<std::string>;

struct Verb {
  const char* name;
  const char* synopsis;  ///< the verb's arguments, as --help shows them
  TextPair description;  ///< what it does and its options, lines of their own
  int (*run)(const CliOptions& options, const VerbWords& words);
};

extern const Verb kListVerb;
extern const Verb kCatalogVerb;
extern const Verb kSyncVerb;
extern const Verb kVerifyVerb;
extern const Verb kVersionsVerb;
extern const Verb kWatchVerb;

/// Prints "velmar-cli: " and `text` and a hint at --help on standard error;
/// returns kExitUsage.
int UsageError(const std::string& text);

/// An option a verb accepts: "--quiet", or "--mode" with a value.
struct KnownOption {
  std::string_view name;
  bool takes_value = false;
};

/// A verb's words split into its positional arguments and its options.
struct VerbArguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string, std::less<>> flags;  ///< name to value, "" without one
  /// Every value of an option given more than once, in order.
  std::multimap<std::string, std::string, std::less<>> all;

  bool Has(std::string_view flag) const { return flags.find(flag) != flags.end(); }
  /// The values of `flag` in the order they were given.
  std::vector<std::string> Values(std::string_view flag) const {
    std::vector<std::string> values;
    for (auto [it, end] = all.equal_range(flag); it != end; ++it) values.push_back(it->second);
    return values;
  }
};

/// Splits `words` for `verb` ("--" ends the options; "--mode=X" and
/// "--mode X" alike). False after a usage error was printed: an option the
/// verb does not know, a missing value, or a count of positional arguments
/// outside `min_positional` to `max_positional`.
bool ParseVerbWords(const Verb& verb, const VerbWords& words,
                    std::initializer_list<KnownOption> known, std::size_t min_positional,
                    std::size_t max_positional, VerbArguments* out);

/// Splits `words` as sync takes them, usage errors named after `verb`.
bool ParseSyncWords(const Verb& verb, const VerbWords& words, VerbArguments* out);

/// Reads the setup file that `options` name into `table`, every listed name
/// into both lists of `ops` and, when given, into `sink` as well. False when
/// it could not be opened; the message has been shown.
bool LoadSetup(const CliOptions& options, SetupTable& table, ConsoleOperator& ops,
               const ListedNameSink& sink = nullptr);

/// Finds the listed entry (not a guard entry) named `name`; shows a message
/// and returns false when there is none.
bool FindListedEntry(const SetupTable& table, ConsoleOperator& ops, std::string_view name,
                     int* index, EntryPattern* pattern);
