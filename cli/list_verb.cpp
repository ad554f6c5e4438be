// velmar-cli list: the names of the listed entries of setup.def.
#include <cstdio>

#include "cli/verbs.h"

namespace {

int RunList(const CliOptions& options, const VerbWords& words) {
  VerbArguments arguments;
  if (!ParseVerbWords(kListVerb, words, {}, 0, 0, &arguments)) return kExitUsage;
  ConsoleOperator ops(stdin, stdout);
  static SetupTable table;
  // Names go out as they are read, so a message about the file stands where
  // its line is.
  bool opened = LoadSetup(options, table, ops, [](const char* name) { std::printf("%s\n", name); });
  return opened ? kExitOk : kExitFailed;
}

}  // namespace

const Verb kListVerb = {
    "list",
    "",
    {"Zeigt die Namen der Einträge, die in den Listen stehen, in der Reihenfolge\n"
     "der Datei, einen je Zeile (Wächter-Einträge \"Ex...\" nicht).",
     "Prints the names of the entries that the lists offer, in file order, one a\n"
     "line (guard entries \"Ex...\" are not listed)."},
    RunList,
};
