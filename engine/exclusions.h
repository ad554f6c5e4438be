// Which entries of a tree a run leaves alone: gitignore-style rules from the
// pattern file at an entry's root and from the command line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/glob.h"

/// The pattern file at an entry's root; it is copied like any other file.
inline constexpr char kPatternFileName[] = ".velmarignore";

/// One line of a pattern file, taken apart.
struct ExclusionRule {
  std::string pattern;          ///< less the '!', the leading and the trailing '/'
  bool negated = false;         ///< '!': takes an exclusion back
  bool directory_only = false;  ///< a trailing '/'
  bool anchored = false;        ///< a '/' at the start or inside: matched from the root
  std::string source;           ///< the pattern file, or "--exclude"
  unsigned line = 0;            ///< 1 for the first line; 0 for a rule from the command line

  /// How the pattern is matched: most lines are a plain name or "*" and a
  /// plain ending, which need no glob at all.
  enum class Form { kPlain, kEnding, kGlob };
  Form form = Form::kGlob;
  std::string ending;  ///< for kEnding: what follows the '*'
  Glob glob;           ///< for kGlob: the pattern taken apart
};

/// "FILE:LINE", or the source alone for a rule from the command line: what a
/// left-out line names as the reason's detail.
std::string RuleOrigin(const ExclusionRule& rule);

/// The rules of one run. Each source (a pattern file, or the command line's
/// rules together) is read as git reads one .gitignore: its last matching
/// rule decides. An entry is left out when any source leaves it out, so the
/// sender's file keeps entries from being copied and the recipient's keeps
/// them from being touched. Nothing below a left-out directory is looked at,
/// so '!' cannot take back a file whose directory is left out.
class Exclusions {
 public:
  /// Adds the lines of `text` as the rules of `source`: blank lines and
  /// lines that begin with '#' are no rules; trailing spaces go unless
  /// escaped with '\'.
  void AddLines(std::string_view text, std::string_view source);
  /// Adds one rule, with the command line's rules; `source` names its origin.
  void AddPattern(std::string_view pattern, std::string_view source);
  /// Adds the rules of the file at `path` as a source of their own, read by
  /// the rule for a tree's own files (engine/trusted_file.h); a file that is
  /// not there adds none. False, with why, when it is there but is another
  /// user's or cannot be used.
  bool AddFile(const std::string& path, std::string* err);

  bool empty() const { return sources_.empty(); }

  /// One call of AddLines or AddPattern, as it was made: the same calls
  /// again, on another machine, give the same rules.
  struct Added {
    enum class Kind : std::uint8_t { kLines = 0, kPattern = 1 };
    Kind kind;
    std::string source;
    std::string text;
  };
  const std::vector<Added>& added() const { return added_; }
  /// Makes the call `what` stands for.
  void Add(const Added& what);

  /// The rule that leaves out the entry at `relative` ('/' between names, no
  /// leading '/'), looking at that entry alone; nullptr when it is kept.
  const ExclusionRule* Excluding(std::string_view relative, bool is_directory) const;
  /// The same, looking at every directory on the way down to it first: the
  /// rule for an entry whose own path, or one of whose directories, is left out.
  const ExclusionRule* ExcludingPath(std::string_view relative, bool is_directory) const;

 private:
  struct Source {
    std::vector<ExclusionRule> rules;
    std::string text;  ///< the lines it was read from, for a file's
  };
  static const ExclusionRule* Decide(const Source& source, std::string_view relative,
                                     std::string_view name, bool is_directory);
  bool AddRule(std::string_view line, std::string_view source, unsigned number, Source* into);

  std::vector<Source> sources_;
  std::vector<Added> added_;
  int command_line_ = -1;  ///< index of the command line's source, once there is one
};
