// Reading the pattern switches of the helper programs and naming what they
// leave out.

#include "tools/tool_exclusions.h"

#include <string_view>

#include "tools/left_out_entry.h"
#include "tools/result_records.h"

namespace tools {
namespace {

constexpr std::string_view kFileSwitch = "/IGNORE:";
constexpr std::string_view kPatternSwitch = "/IGNORE-PATTERN:";
// What a left-out line names as the origin of a pattern given on the line.
constexpr std::string_view kPatternOrigin = "--exclude";

}  // namespace

bool TakeExclusionSwitches(int* argc, char** argv, Exclusions* exclusions, std::string* err) {
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    std::string_view word(argv[i]);
    if (word.substr(0, kPatternSwitch.size()) == kPatternSwitch) {
      exclusions->AddPattern(word.substr(kPatternSwitch.size()), kPatternOrigin);
      continue;
    }
    if (word.substr(0, kFileSwitch.size()) == kFileSwitch) {
      if (!exclusions->AddFile(std::string(word.substr(kFileSwitch.size())), err)) return false;
      continue;
    }
    argv[kept++] = argv[i];
  }
  argv[kept] = nullptr;
  *argc = kept;
  return true;
}

const ExclusionRule* Excluded(const char* program, const Exclusions& exclusions,
                              const std::string& relative, bool is_directory,
                              const std::string& shown) {
  if (exclusions.empty()) return nullptr;
  const ExclusionRule* rule = exclusions.Excluding(relative, is_directory);
  if (!rule) return nullptr;
  ResultRecords::Get().Add(RunAction::kLeaveOut, relative,
                           LeftOutReason(LeftOutKind::kExcluded, RuleOrigin(*rule)));
  PrintLeftOut(program, shown, LeftOutKind::kExcluded, RuleOrigin(*rule));
  return rule;
}

}  // namespace tools
