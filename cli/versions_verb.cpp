// velmar-cli versions: what a recipient keeps in its versions folder, and
// turning the folder on.

#include <cstdio>
#include <string>

#include "cli/verbs.h"
#include "engine/escaped_text.h"
#include "engine/kept_versions.h"
#include "engine/left_out.h"
#include "engine/text_format.h"
#include "platform/path.h"

namespace {

// "%s" the run's folder, "%u" the files in it.
constexpr TextPair kRunLine = {"%s: %u Datei(en)\n", "%s: %u file(s)\n"};
// "%s" the entry's Name, then the same Name.
constexpr TextPair kNoVersions = {
    "Der Eintrag %s hebt keine Versionen auf (velmar-cli versions %s on).\n",
    "Entry %s keeps no versions (velmar-cli versions %s on).\n"};
// "%s" the versions folder, "%u" how many runs stay.
constexpr TextPair kTurnedOn = {
    "Ersetzte und entfernte Dateien werden in %s aufgehoben (die letzten %u Läufe).\n",
    "Replaced and removed files are kept in %s (the last %u runs).\n"};
// Shown after turning versions on and again at the end of a listing, whenever the settings read
// from the folder have mirror set.
constexpr TextPair kMirrorOn = {
    "Der Modus DateTime spiegelt in diesen Empfänger: was der Absender nicht hat, wird entfernt.\n",
    "The DateTime mode mirrors into this recipient: what the sender does not have is removed.\n"};
constexpr TextPair kUnknownWord = {"unbekanntes Wort: %s (on, mirror oder off)",
                                   "unknown word: %s (on, mirror or off)"};
// "%s" the versions folder.
constexpr TextPair kTurnedOff = {
    "Der Ordner %s ist entfernt: ersetzte und entfernte Dateien werden nicht mehr aufgehoben.\n",
    "The folder %s is removed: replaced and removed files are no longer kept.\n"};
// "%s" the system's reason.
constexpr TextPair kFailed = {"velmar-cli: %s\n", "velmar-cli: %s\n"};

// With no second word the kept runs are listed; "on" and "mirror" change the folder first and then
// read it back for the confirmation; "off" removes it and returns early.
int RunVersions(const CliOptions& options, const VerbWords& words) {
  VerbArguments arguments;
  if (!ParseVerbWords(kVersionsVerb, words, {}, 1, 2, &arguments)) return kExitUsage;
  // An empty `word` stands for a listing throughout this function, so each later test of
  // word.empty() separates showing from changing.
  std::string word = arguments.positional.size() == 2 ? arguments.positional[1] : "";
  bool mirror = word == "mirror";
  // Checked before the setup file is read, so a mistyped word gives a usage error and touches
  // nothing on disk.
  if (!word.empty() && !mirror && word != "on" && word != "off")
    return UsageError(FormatText(kUnknownWord.Get(), word.c_str()));
  ConsoleOperator ops(stdin, stdout);
  static SetupTable table;
  if (!LoadSetup(options, table, ops)) return kExitFailed;
  int index = -1;
  EntryPattern pattern;
  if (!FindListedEntry(table, ops, arguments.positional[0], &index, &pattern)) return kExitFailed;
  std::string root(table.entries[index].Path.view());
  std::string folder = platform::JoinPath(root, kVersionsFolderName);
  std::string err;
  // Handled before the folder is opened, because after success there is nothing left to open. A
  // failure prints the reason and returns kExitFailed.
  if (word == "off") {
    unsigned kept_runs = 0;
    if (!TurnVersionsOff(root, &kept_runs, &err)) {
      std::fprintf(stderr, kFailed.Get(), err.c_str());
      return kExitFailed;
    }
    std::fputs(FormatText(kTurnedOff.Get(), folder.c_str()).c_str(), stdout);
    return kExitOk;
  }
  // Only "on" and "mirror" get this far with a word, and they differ just in the `mirror` flag. On
  // success control falls through to Open, so that the confirmation reports the settings as they
  // now stand in the folder.
  if (!word.empty() && !TurnVersionsOn(root, mirror, &err)) {
    std::fprintf(stderr, kFailed.Get(), err.c_str());
    return kExitFailed;
  }
  KeptVersions versions;
  // Must come before ignored(), settings(), on() and List(), which all speak of the folder opened
  // here.
  VersionsState state = versions.Open(root, 0, 0, &err);
  // A refused folder is an error with exit status 1, unlike an entry that simply keeps no
  // versions, which is reported further down with status 0.
  if (state == VersionsState::kRefused) {
    // The joined string is a temporary that lives until fprintf returns, so its c_str() stays
    // valid for the call.
    std::fprintf(stderr, kFailed.Get(), (folder + ": " + err).c_str());
    return kExitFailed;
  }
  // Ignored settings are reported on standard error without ending the run, so the listing on
  // standard output stays free of this line.
  if (!versions.ignored().shown.empty()) {
    std::fputs(LeftOutLine("velmar-cli", versions.ignored().shown,
                           LeftOutReason(LeftOutKind::kForeign, versions.ignored().owner))
                   .c_str(),
               stderr);
  }
  // The number of runs and the mirror line come from the settings read back, not from the word
  // typed.
  if (!word.empty()) {
    std::fputs(FormatText(kTurnedOn.Get(), folder.c_str(), versions.settings().keep_runs).c_str(),
               stdout);
    if (versions.settings().mirror) std::fputs(kMirrorOn.Get(), stdout);
    return kExitOk;
  }
  // Reached only for a listing. The name is passed twice because the text has two places for it,
  // the second inside the command that would turn versions on.
  if (!versions.on()) {
    std::fputs(FormatText(kNoVersions.Get(), arguments.positional[0].c_str(),
                          arguments.positional[0].c_str())
                   .c_str(),
               stdout);
    return kExitOk;
  }
  std::vector<KeptRun> runs;
  // Listing can fail even though the folder opened; nothing has been printed to standard output by
  // then, so no partial list appears.
  if (!versions.List(&runs, &err)) {
    std::fprintf(stderr, kFailed.Get(), err.c_str());
    return kExitFailed;
  }
  // Each run prints its folder and file count, then its files indented by two blanks: a run with
  // three files takes four lines. The file names are escaped so that a line break in a name cannot
  // split its line.
  for (const KeptRun& run : runs) {
    std::fputs(FormatText(kRunLine.Get(), run.name.c_str(), static_cast<unsigned>(run.files.size()))
                   .c_str(),
               stdout);
    for (const std::string& file : run.files) std::printf("  %s\n", EscapeText(file).c_str());
  }
  if (versions.settings().mirror) std::fputs(kMirrorOn.Get(), stdout);
  return kExitOk;
}

}  // namespace

// `run` points at RunVersions, which is local to this file, so other files reach it only through
// this constant. ParseVerbWords is given the same constant.
const Verb kVersionsVerb = {
    "versions",
    "ENTRY [on|mirror|off]",
    {"Zeigt, was der Eintrag ENTRY in seinem Ordner .velmar-versions aufhebt: je\n"
     "Lauf ein Ordner mit der Zeit des Laufs, darin die ersetzten und entfernten\n"
     "Dateien unter ihrem Pfad. Zurückholen heißt zurückkopieren.\n"
     "  on       legt den Ordner an: von nun an hebt jeder Lauf auf, was er ersetzt\n"
     "           oder entfernt (die letzten 10 Läufe; keep=N in der Datei settings)\n"
     "  mirror   dazu mirror=yes: der Modus DateTime entfernt dann auch, was der\n"
     "           Absender nicht hat\n"
     "  off      entfernt den Ordner, wenn er keinen Lauf mehr aufhebt",
     "Shows what entry ENTRY keeps in its .velmar-versions folder: a folder a run,\n"
     "named by the run's time, holding the files it replaced or removed under\n"
     "their paths. Restoring is copying back.\n"
     "  on       makes the folder: from now on every run keeps what it replaces or\n"
     "           removes (the last 10 runs; keep=N in the file settings)\n"
     "  mirror   with mirror=yes as well: the DateTime mode then also removes what\n"
     "           the sender does not have\n"
     "  off      removes the folder, once it keeps no run any more"},
    RunVersions,
};
