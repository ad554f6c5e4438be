// velmar-cli catalog: writes the catalog of one entry's tree to a file.
#include <cstdio>

#include "cli/verbs.h"
#include "engine/catalog.h"

namespace {

int RunCatalog(const CliOptions& options, const VerbWords& words) {
  VerbArguments arguments;
  if (!ParseVerbWords(kCatalogVerb, words, {{"--no-subdirs"}}, 2, 2, &arguments)) {
    return kExitUsage;
  }
  const std::string& name = arguments.positional[0];
  const std::string& catalog_file = arguments.positional[1];

  ConsoleOperator ops(stdin, stdout);
  ops.SetChecked(kSubdirectoriesBox, !arguments.Has("--no-subdirs"));
  static SetupTable table;
  if (!LoadSetup(options, table, ops)) return kExitFailed;
  EntryPattern pattern;
  if (!FindListedEntry(table, ops, name, nullptr, &pattern)) return kExitFailed;

  ops.ResetProgress();
  ops.StepProgress();
  CatalogGaps gaps;
  unsigned count = BuildCatalog(ops, catalog_file.c_str(), pattern.c_str(), &gaps);
  ops.left_out().Finish();
  std::printf("%u\n", count);
  // The scanner closes the dialog after a failure it shows; a directory it
  // could not list below the start is named on standard error.
  return ops.IsClosed() || !gaps.directories.empty() ? kExitFailed : kExitOk;
}

}  // namespace

const Verb kCatalogVerb = {
    "catalog",
    "ENTRY FILE [--no-subdirs]",
    {"Schreibt den Katalog des Eintrags ENTRY (ein Satz von 293 Bytes je Datei:\n"
     "Datum, Zeit, Größe, Pfad) in die Datei FILE und zeigt die Zahl der Sätze.\n"
     "  --no-subdirs   nur die Dateien des Verzeichnisses selbst, ohne\n"
     "                 Unterverzeichnisse",
     "Writes the catalog of entry ENTRY (one 293-byte record a file: date, time,\n"
     "size, path) to FILE and prints the number of records.\n"
     "  --no-subdirs   only the files of the directory itself, no subdirectories"},
    RunCatalog,
};
