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
// "%s" the owner: why a file the command line names is not read.
constexpr TextPair kNamedForeign = {"gehört dem Benutzer %s", "belongs to the user %s"};
// What a left-out line names as the origin of a console rule.
constexpr char kCommandLineOrigin[] = "--exclude";

}  // namespace

TrustedFile LookAtPatternFile(const std::string& path) {
  std::string_view parent = platform::ParentPath(path);
  std::string directory(parent.empty() ? std::string_view(".") : parent);
  platform::HeldDirectory held;
  if (!platform::HeldDirectory::OpenRoot(directory, &held, nullptr)) return {};
  TrustedFile file = LookAtTreeFile(held, platform::LastName(path), TreeFileKind::kFile,
                                    OwnerOf(held), kPatternFileLimit);
  file.shown = path;
  return file;
}

bool ReadRunExclusions(OperatorServices& ops, const RunFeatures& features,
                       const std::string& sender_root, const std::string& recipient_root,
                       Exclusions* exclusions, std::vector<std::string>* obeyed,
                       const PatternFileLook& look) {
  std::vector<std::string> files = {platform::JoinPath(sender_root, kPatternFileName),
                                    platform::JoinPath(recipient_root, kPatternFileName)};
  files.insert(files.end(), features.exclude_from.begin(), features.exclude_from.end());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& path = files[i];
    // A file the command line names must be there and be obeyed; a root need
    // not hold one, and another user's at a root is as if it were not there.
    bool named = i >= 2;
    TrustedFile file = look(path);
    // A file on another machine is named by its host there.
    std::string shown = file.shown.empty() ? path : file.shown;
    std::string reason;
    switch (file.trust) {
      case Trust::kObeyed:
        exclusions->AddLines(file.text, shown);
        // The helper programs read the files they are named; they run here.
        if (shown == path) obeyed->push_back(path);
        continue;
      case Trust::kAbsent:
        if (!named) continue;
        reason = "no such file";
        break;
      case Trust::kForeign:
        if (!named) {
          ReportIgnored(ops, file);
          continue;
        }
        reason = FormatText(kNamedForeign.Get(), file.owner.c_str());
        break;
      case Trust::kUnusable:
        reason = file.reason;
        break;
    }
    ops.ShowPrompt(FormatText(kUnreadablePatterns.Get(), shown.c_str(), reason.c_str()).c_str(),
                   kErrorCaption.Get(), false);
    return false;
  }
  for (const std::string& pattern : features.exclude)
    exclusions->AddPattern(pattern, kCommandLineOrigin);
  return true;
}

std::vector<std::string> ExclusionSwitches(const RunFeatures& features,
                                           const std::vector<std::string>& obeyed,
                                           const std::string& sender_root,
                                           const std::string& recipient_root) {
  std::vector<std::string> switches;
  for (const std::string& file : obeyed) switches.push_back("/IGNORE:" + file);
  for (const std::string& pattern : features.exclude)
    switches.push_back("/IGNORE-PATTERN:" + pattern);
  // A versions folder is the tree's own, whoever made it: never copied,
  // never deleted.
  for (const std::string& root : {sender_root, recipient_root}) {
    if (!platform::PathExists(platform::JoinPath(root, kVersionsFolderName))) continue;
    switches.push_back(std::string("/TREE-OWN:") + kVersionsFolderName);
    break;
  }
  return switches;
}

bool RulesSwitches(const Exclusions& rules, const std::string& prefix,
                   const std::string& sender_root, const std::string& recipient_root,
                   RulesFile* file, std::vector<std::string>* switches, std::string* err) {
  switches->clear();
  if (!rules.empty()) {
    if (!file->Write(rules, prefix, err)) return false;
    switches->push_back(file->Switch());
  }
  std::vector<std::string> own = ExclusionSwitches({}, {}, sender_root, recipient_root);
  switches->insert(switches->end(), own.begin(), own.end());
  return true;
}
