// velmar-cli: the console front end. The engine runs as it does behind the
// window; messages go to standard output, answers come from standard input.

#include <cstdio>
#include <cstring>
#include <string>

#include "cli/verbs.h"
#include "engine/texts.h"
#include "platform/language.h"
#include "platform/open_files.h"
#include "velmar_version.h"

namespace {

// Every verb, in the order --help shows them.
const Verb* const kVerbs[] = {
    &kListVerb, &kCatalogVerb, &kSyncVerb, &kWatchVerb, &kVerifyVerb, &kVersionsVerb, &kServeVerb,
};

// Ends with the heading of the verb list, so PrintHelp can go straight on with kVerbs. Each
// TextPair holds the German text first and the English second.
constexpr TextPair kHelpIntro = {
    "Velmar gleicht einen Verzeichnisbaum (Absender) mit einem anderen (Empfänger)\n"
    "ab. Die Verzeichnisse stehen in der Datei setup.def, ein Eintrag je Zeile:\n"
    "name=pfad;notiz\n"
    "\n"
    "Aufruf: velmar-cli [--setup FILE] VERB [ARGUMENTE]\n"
    "\n"
    "  --setup FILE   liest FILE statt setup.def; ohne die Option wird setup.def\n"
    "                 neben dem Programm, im aktuellen Verzeichnis und in\n"
    "                 $XDG_CONFIG_HOME/velmar (~/.config/velmar) gesucht\n"
    "  -h, --help     zeigt diesen Text\n"
    "  --version      zeigt die Version\n"
    "\n"
    "Meldungen erscheinen auf der Standardausgabe (Titel, dann Text); Fragen mit\n"
    "OK/Abbrechen werden von der Standardeingabe beantwortet (j/y/o/ok = OK,\n"
    "n/c/a/abbrechen oder Ende der Eingabe = Abbrechen). Die Sprache folgt\n"
    "LC_ALL, LC_MESSAGES oder LANG.\n"
    "\n"
    "Verben:\n",
    "Velmar brings one directory tree (the sender) up to date with another (the\n"
    "recipient). The directories are named in the file setup.def, one entry a\n"
    "line: name=path;note\n"
    "\n"
    "Usage: velmar-cli [--setup FILE] VERB [ARGUMENTS]\n"
    "\n"
    "  --setup FILE   reads FILE instead of setup.def; without it setup.def is\n"
    "                 looked for beside the program, in the current directory\n"
    "                 and in $XDG_CONFIG_HOME/velmar (~/.config/velmar)\n"
    "  -h, --help     shows this text\n"
    "  --version      shows the version\n"
    "\n"
    "Messages appear on standard output (caption, then text); OK/Cancel questions\n"
    "are answered from standard input (y/o/ok = OK, n/c/cancel or the end of the\n"
    "input = Cancel). The language follows LC_ALL, LC_MESSAGES or LANG.\n"
    "\n"
    "Verbs:\n"};

// Starts with an empty line to set it apart from the last verb's description. The numbers are
// written out as prose, so a change to kExitNotCopied or kExitBusy in the sync verb has to be
// repeated here, in both languages.
constexpr TextPair kHelpExits = {
    "\n"
    "Rückgabewert: 0 erledigt; 1 eine Meldung nannte einen Fehler (setup.def nicht\n"
    "zu öffnen, Eintrag nicht in der Liste, Katalog nicht geschrieben, ...);\n"
    "2 falscher Aufruf; 3 (sync) Dateien konnten nicht kopiert werden; 4 (sync)\n"
    "belegt: eine Wächter-Datei oder ein anderer Abgleich, später versuchen.\n",
    "\n"
    "Exit status: 0 done; 1 a message reported a failure (setup.def cannot be\n"
    "opened, entry not listed, catalog not written, ...); 2 wrong command line;\n"
    "3 (sync) files could not be copied; 4 (sync) busy: a guard file or another\n"
    "run, try again later.\n"};

constexpr TextPair kNoVerb = {"kein Verb angegeben", "no verb given"};
// Ends in a colon and a space because main appends the word itself, as in "unknown verb: foo";
// kUnknownOption is built the same way.
constexpr TextPair kUnknownVerb = {"unbekanntes Verb: ", "unknown verb: "};
constexpr TextPair kUnknownOption = {"unbekannte Option: ", "unknown option: "};
constexpr TextPair kMissingSetupFile = {"fehlender Wert für --setup", "missing value for --setup"};

void PrintHelp() {
  std::fputs(kHelpIntro.Get(), stdout);
  for (const Verb* verb : kVerbs) {
    // A verb without arguments, such as list, has an empty synopsis; the separating space is then
    // dropped as well.
    std::printf("\n  velmar-cli %s%s%s\n", verb->name, *verb->synopsis ? " " : "", verb->synopsis);
    // The description's lines, indented under the synopsis.
    const char* text = verb->description.Get();
    // Takes one line a turn. For "ab\nc" the first turn prints "ab" and moves on by 3, the second
    // finds no newline, prints "c" and stops at the terminator.
    while (*text) {
      const char* end = std::strchr(text, '\n');
      std::size_t length = end ? static_cast<std::size_t>(end - text) : std::strlen(text);
      std::printf("      %.*s\n", static_cast<int>(length), text);
      // The extra 1 skips the newline. After a last line without one it must not be added, or the
      // loop would read past the terminator.
      text += length + (end ? 1 : 0);
    }
  }
  std::fputs(kHelpExits.Get(), stdout);
}

// Only the exact name matches, not an abbreviation. Null tells main to report an unknown verb.
const Verb* FindVerb(const std::string& name) {
  for (const Verb* verb : kVerbs) {
    if (name == verb->name) return verb;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // A run holds directories open by the hundred.
  platform::RaiseOpenFileLimit();
  // Has to come before the first text is fetched: UseEnglish is read just below, and the help and
  // the usage errors depend on the language too.
  SelectLanguage();
  // The system's reasons inside German lines are German too, where the C
  // library's catalog is installed.
  if (!UseEnglish) platform::UseGermanSystemMessages();
  CliOptions options;
  std::string verb_name;
  VerbWords words;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    // Recognised after the verb as well, so "sync a b --help" prints this text and runs nothing.
    // After "--" it is an ordinary word.
    if (!options_end && (word == "--help" || word == "-h")) {
      PrintHelp();
      return kExitOk;
    }
    if (!options_end && word == "--version") {
      std::printf("velmar-cli (Velmar) %s\n", kVelmarVersion);
      return kExitOk;
    }
    if (!options_end && word == "--setup") {
      if (i + 1 == argc) return UsageError(kMissingSetupFile.Get());
      // The next word is taken whatever it looks like, even with a dash in front. A later --setup
      // replaces an earlier one.
      options.setup_file = argv[++i];
      continue;
    }
    if (!options_end && word.rfind("--setup=", 0) == 0) {
      options.setup_file = word.substr(std::strlen("--setup="));
      continue;
    }
    // Before the verb, "--" is used up here; "-- -x" then makes "-x" the verb name.
    if (verb_name.empty() && !options_end && word == "--") {
      options_end = true;
      continue;
    }
    if (verb_name.empty() && (options_end || word.empty() || word[0] != '-')) {
      verb_name = word;
      continue;
    }
    // The verb judges its own words; "--" goes with them and ends the
    // options here too.
    if (word == "--") options_end = true;
    // An unknown option before the verb lands here too, so "-n sync a b" hands sync the words -n,
    // a and b.
    words.push_back(word);
  }
  if (verb_name.empty()) {
    // Without a verb, only words with a dash in front can have been collected, so the first of
    // them is the unknown option to name.
    if (!words.empty()) return UsageError(std::string(kUnknownOption.Get()) + words.front());
    return UsageError(kNoVerb.Get());
  }
  const Verb* verb = FindVerb(verb_name);
  if (!verb) return UsageError(std::string(kUnknownVerb.Get()) + verb_name);
  return verb->run(options, words);
}
