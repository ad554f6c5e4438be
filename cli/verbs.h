// The verbs of velmar-cli, their exit statuses and the parsing they share.
#pragma once

#include <string>
#include <string_view>

#include "cli/arguments.h"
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
extern const Verb kServeVerb;

/// Prints "velmar-cli: " and `text` and a hint at --help on standard error;
/// returns kExitUsage.
int UsageError(const std::string& text);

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
