// Reading the pattern switches of the helper programs and naming what they
// leave out.

#include "tools/tool_exclusions.h"

#include <algorithm>
#include <string_view>

#include "engine/kept_versions.h"
#include "engine/run_exclusions.h"
#include "engine/text_format.h"
#include "tools/left_out_entry.h"
#include "tools/result_records.h"

namespace tools {
namespace {

constexpr std::string_view kFileSwitch = "/IGNORE:";
constexpr std::string_view kPatternSwitch = "/IGNORE-PATTERN:";
constexpr std::string_view kOwnSwitch = "/TREE-OWN:";
// What a left-out line names as the origin of a pattern given on the line.
constexpr std::string_view kPatternOrigin = "--exclude";
// "%s" the owner.
constexpr TextPair kForeignPatterns = {"%s: gehört dem Benutzer %s", "%s: belongs to the user %s"};

bool ReadPatternFile(const std::string& path, Exclusions* patterns, std::string* err) {
  TrustedFile file = LookAtPatternFile(path);
  switch (file.trust) {
    case Trust::kAbsent:
      return true;
    case Trust::kObeyed:
      patterns->AddLines(file.text, path);
      return true;
    case Trust::kForeign:
      // The run that started us obeys only its own; this one came since.
      *err = FormatText(kForeignPatterns.Get(), path.c_str(), file.owner.c_str());
      return false;
    case Trust::kUnusable:
      *err = path + ": " + file.reason;
      return false;
  }
  return false;
}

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
    if (word.substr(0, kFileSwitch.size()) == kFileSwitch) {
      if (!ReadPatternFile(std::string(word.substr(kFileSwitch.size())), &rules->patterns, err))
        return false;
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
