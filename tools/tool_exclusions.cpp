// Reading the pattern switches of the helper programs and naming what they
// leave out.

#include "tools/tool_exclusions.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "engine/kept_versions.h"
#include "engine/rules_file.h"
#include "engine/texts.h"
#include "tools/left_out_entry.h"
#include "tools/result_records.h"

namespace tools {
namespace {

constexpr std::string_view kFileSwitch = "/IGNORE:";
constexpr std::string_view kPatternSwitch = "/IGNORE-PATTERN:";
constexpr std::string_view kOwnSwitch = "/TREE-OWN:";
// What a left-out line names as the origin of a pattern given on the line.
constexpr std::string_view kPatternOrigin = "--exclude";
// Where the records go, the program that started us names the entry.
void NameLeftOut(const char* program, const std::string& relative, const std::string& shown,
                 LeftOutKind kind, const std::string& detail) {
  ResultRecords& records = ResultRecords::Get();
  if (records.enabled()) {
    records.Add(RunAction::kLeaveOut, relative, LeftOutReason(kind, detail));
    return;
  }
  PrintLeftOut(program, shown, kind, detail);
}

}  // namespace

bool TakeExclusionSwitches(int* argc, char** argv, ToolRules* rules, std::string* err) {
  // A pattern file's refusal is told in the user's language.
  SelectLanguage();
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    std::string_view word(argv[i]);
    if (word.substr(0, kPatternSwitch.size()) == kPatternSwitch) {
      rules->patterns.AddPattern(word.substr(kPatternSwitch.size()), kPatternOrigin);
      continue;
    }
    if (word.substr(0, kOwnSwitch.size()) == kOwnSwitch) {
      rules->own.emplace_back(word.substr(kOwnSwitch.size()));
      continue;
    }
    if (word.substr(0, std::size(kRulesFileSwitch) - 1) == kRulesFileSwitch) {
      // A run whose rules were read on two machines gives them in one file.
      if (!ReadRulesFile(std::string(word.substr(std::size(kRulesFileSwitch) - 1)),
                         &rules->patterns, err))
        return false;
      continue;
    }
    if (word.substr(0, kFileSwitch.size()) == kFileSwitch) {
      // The run that started us obeys only its own; one swapped in since is refused.
      if (!rules->patterns.AddFile(std::string(word.substr(kFileSwitch.size())), err)) return false;
      continue;
    }
    argv[kept++] = argv[i];
  }
  argv[kept] = nullptr;
  *argc = kept;
  return true;
}

bool Excluded(const char* program, const ToolRules& rules, const std::string& relative,
              bool is_directory, const std::string& shown) {
  if (std::find(rules.own.begin(), rules.own.end(), relative) != rules.own.end()) {
    LeftOutKind kind =
        relative == kVersionsFolderName ? LeftOutKind::kVersionsFolder : LeftOutKind::kPatternFile;
    NameLeftOut(program, relative, shown, kind, {});
    return true;
  }
  if (rules.patterns.empty()) return false;
  const ExclusionRule* rule = rules.patterns.Excluding(relative, is_directory);
  if (!rule) return false;
  NameLeftOut(program, relative, shown, LeftOutKind::kExcluded, RuleOrigin(*rule));
  return true;
}

}  // namespace tools
