// Reading a run's pattern files and the console's rules, and handing them on
// to the helper programs.

#include "engine/run_exclusions.h"

#include <algorithm>

#include "engine/kept_versions.h"
#include "engine/text_format.h"
#include "platform/files.h"
#include "platform/path.h"

namespace {

// "%s" the pattern file, then the system's reason.
constexpr TextPair kUnreadablePatterns = {
    "Die Musterdatei %s kann nicht gelesen werden! Es wird nichts abgeglichen.\n(%s)",
    "Cannot read the pattern file %s ! Nothing is synchronized.\n(%s)"};
// What a left-out line names as the origin of a console rule.
constexpr char kCommandLineOrigin[] = "--exclude";

std::vector<std::string> PatternFiles(const RunFeatures& features, const std::string& sender_root,
                                      const std::string& recipient_root) {
  std::vector<std::string> files = {platform::JoinPath(sender_root, kPatternFileName),
                                    platform::JoinPath(recipient_root, kPatternFileName)};
  files.insert(files.end(), features.exclude_from.begin(), features.exclude_from.end());
  return files;
}

}  // namespace

bool ReadRunExclusions(OperatorServices& ops, const RunFeatures& features,
                       const std::string& sender_root, const std::string& recipient_root,
                       Exclusions* exclusions) {
  for (const std::string& file : PatternFiles(features, sender_root, recipient_root)) {
    std::string err;
    // A file the command line names must be there; a root need not hold one.
    bool named = std::find(features.exclude_from.begin(), features.exclude_from.end(), file) !=
                 features.exclude_from.end();
    if (named && !platform::PathExists(file)) {
      err = "no such file";
    } else if (exclusions->AddFile(file, &err)) {
      continue;
    }
    ops.ShowPrompt(FormatText(kUnreadablePatterns.Get(), file.c_str(), err.c_str()).c_str(),
                   kErrorCaption.Get(), false);
    return false;
  }
  for (const std::string& pattern : features.exclude)
    exclusions->AddPattern(pattern, kCommandLineOrigin);
  return true;
}

std::vector<std::string> ExclusionSwitches(const RunFeatures& features,
                                           const std::string& sender_root,
                                           const std::string& recipient_root) {
  std::vector<std::string> switches;
  for (const std::string& file : PatternFiles(features, sender_root, recipient_root)) {
    if (platform::PathExists(file)) switches.push_back("/IGNORE:" + file);
  }
  for (const std::string& pattern : features.exclude)
    switches.push_back("/IGNORE-PATTERN:" + pattern);
  // A versions folder is the tree's own: never copied, never deleted.
  for (const std::string& root : {sender_root, recipient_root}) {
    if (!platform::PathExists(platform::JoinPath(root, kVersionsFolderName))) continue;
    switches.push_back(std::string("/IGNORE-PATTERN:/") + kVersionsFolderName + "/");
    break;
  }
  return switches;
}
