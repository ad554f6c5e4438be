// The rules of the pattern files and of --exclude, and the matching of a
// relative path against them.

#include "engine/exclusions.h"

#include <string>

#include "engine/left_out.h"
#include "engine/run_exclusions.h"

namespace {

constexpr char kSeparator = '/';

// A '\' counts too, because only Glob resolves escapes: "\#a" must not be compared as plain text.
bool HasGlobCharacter(std::string_view text) {
  return text.find_first_of("*?[\\") != std::string_view::npos;
}

bool EndsWith(std::string_view text, std::string_view ending) {
  return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

std::string_view LastName(std::string_view relative) {
  std::size_t slash = relative.rfind(kSeparator);
  return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

}  // namespace

std::string RuleOrigin(const ExclusionRule& rule) {
  if (rule.line == 0) return rule.source;
  return rule.source + ':' + std::to_string(rule.line);
}

// Takes the marks off from the outside in, so "!/build/" becomes the pattern "build", negated,
// directory-only and anchored. False means the line holds no rule and `into` is unchanged.
bool Exclusions::AddRule(std::string_view line, std::string_view source, unsigned number,
                         Source* into) {
  // The '\r' of a CRLF line end goes first; otherwise it would hide trailing spaces from the loop
  // below.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Trailing spaces are no part of a pattern, unless a '\' keeps the last one.
  while (!line.empty() && line.back() == ' ' &&
         !(line.size() >= 2 && line[line.size() - 2] == '\\'))
    line.remove_suffix(1);
  if (line.empty() || line[0] == '#') return false;
  ExclusionRule rule;
  if (line[0] == '!') {
    rule.negated = true;
    line.remove_prefix(1);
  }
  // The trailing '/' must go before the search for an inner one: "build/" stays unanchored and
  // matches at any depth, while "docs/build/" is matched from the root.
  if (!line.empty() && line.back() == kSeparator) {
    rule.directory_only = true;
    line.remove_suffix(1);
  }
  if (!line.empty() && line[0] == kSeparator) {
    rule.anchored = true;
    line.remove_prefix(1);
  }
  // A line such as "/" or "!" has nothing left. Decide relies on this, as it reads the last
  // character of a pattern.
  if (line.empty()) return false;
  if (line.find(kSeparator) != std::string_view::npos) rule.anchored = true;
  rule.pattern = std::string(line);
  // Sorts out the patterns that need no glob: "notes.txt" is plain and "*.o" has the ending ".o",
  // but "*", "**" and "*.[ch]" go to Glob.
  if (!HasGlobCharacter(line)) {
    rule.form = ExclusionRule::Form::kPlain;
  } else if (line[0] == '*' && line.size() > 1 && !HasGlobCharacter(line.substr(1))) {
    rule.form = ExclusionRule::Form::kEnding;
    rule.ending = std::string(line.substr(1));
  } else {
    rule.glob = Glob(line);
  }
  rule.source = std::string(source);
  rule.line = number;
  into->rules.push_back(std::move(rule));
  return true;
}

void Exclusions::Add(const Added& what) {
  switch (what.kind) {
    case Added::Kind::kLines:
      return AddLines(what.text, what.source);
    case Added::Kind::kPattern:
      return AddPattern(what.text, what.source);
  }
}

// The call is recorded even when its lines turn out to be a repeat or hold no rule, so `added_`
// lists every call in order for Add to make again elsewhere.
void Exclusions::AddLines(std::string_view text, std::string_view source) {
  added_.push_back({Added::Kind::kLines, std::string(source), std::string(text)});
  // The same lines again (the recipient's copy of the sender's file) leave
  // out nothing the first ones do not: they are not matched twice.
  for (const Source& known : sources_) {
    // The command line's source has an empty text and is never taken for a repeat.
    if (!known.text.empty() && known.text == text) return;
  }
  Source rules;
  rules.text = std::string(text);
  unsigned number = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The number goes up for blank lines and '#' lines as well, so that RuleOrigin names the line
    // as an editor counts it.
    AddRule(line, source, ++number, &rules);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  // A text without rules leaves no source behind, so empty() stays true and ExcludingPath can
  // return at once.
  if (!rules.rules.empty()) sources_.push_back(std::move(rules));
}

// All patterns share one source, so a later one can take back an earlier one: after "*.o",
// "!keep.o" makes this source keep keep.o. Line number 0 makes RuleOrigin print the source alone.
void Exclusions::AddPattern(std::string_view pattern, std::string_view source) {
  added_.push_back({Added::Kind::kPattern, std::string(source), std::string(pattern)});
  Source rules;
  if (!AddRule(pattern, source, 0, &rules)) return;
  // An index is kept rather than a pointer, since `sources_` may move its elements when a file's
  // source is added later.
  if (command_line_ < 0) {
    command_line_ = static_cast<int>(sources_.size());
    sources_.emplace_back();
  }
  sources_[static_cast<std::size_t>(command_line_)].rules.push_back(std::move(rules.rules.front()));
}

// An absent file counts as success and adds nothing. `err` may be null and is set only on false.
bool Exclusions::AddFile(const std::string& path, std::string* err) {
  TrustedFile file = LookAtPatternFile(path);
  switch (file.trust) {
    case Trust::kAbsent:
      return true;
    case Trust::kObeyed:
      AddLines(file.text, path);
      return true;
    case Trust::kForeign:
      if (err) *err = path + ": " + LeftOutReason(LeftOutKind::kForeign, file.owner);
      return false;
    case Trust::kUnusable:
      if (err) *err = path + ": " + file.reason;
      return false;
  }
  return false;
}

// Goes from the last rule to the first, so the first match found is the one that decides.
const ExclusionRule* Exclusions::Decide(const Source& source, std::string_view relative,
                                        std::string_view name, bool is_directory) {
  for (auto rule = source.rules.rbegin(); rule != source.rules.rend(); ++rule) {
    if (rule->directory_only && !is_directory) continue;
    // An unanchored "build" is held against the last name and so matches "src/build"; an anchored
    // "src/build" needs the whole relative path.
    std::string_view subject = rule->anchored ? relative : name;
    bool matched = false;
    switch (rule->form) {
      // The last characters first: most names end otherwise, and this way
      // they cost no call.
      case ExclusionRule::Form::kPlain:
        matched = subject.size() == rule->pattern.size() &&
                  subject.back() == rule->pattern.back() && subject == rule->pattern;
        break;
      case ExclusionRule::Form::kEnding:
        // '*' stands for no '/': an anchored "*x" holds at the root only.
        matched =
            subject.size() >= rule->ending.size() && subject.back() == rule->ending.back() &&
            EndsWith(subject, rule->ending) &&
            (!rule->anchored || subject.substr(0, subject.size() - rule->ending.size()).find('/') ==
                                    std::string_view::npos);
        break;
      case ExclusionRule::Form::kGlob:
        matched = rule->glob.Matches(subject);
        break;
    }
    if (!matched) continue;
    // A negated match ends the search in this source only; Excluding still asks the others, any of
    // which may leave the entry out.
    return rule->negated ? nullptr : &*rule;
  }
  return nullptr;
}

// The rule returned lies inside `sources_`, so the pointer must not be kept across a later call
// that adds rules.
const ExclusionRule* Exclusions::Excluding(std::string_view relative, bool is_directory) const {
  std::string_view name = LastName(relative);
  for (const Source& source : sources_) {
    if (const ExclusionRule* rule = Decide(source, relative, name, is_directory)) return rule;
  }
  return nullptr;
}

// For "a/b/c.txt" this asks about "a", then "a/b", both as directories, then the whole path with
// the caller's `is_directory`. The topmost match wins, so a '!' rule for c.txt does not help once
// "a" is left out.
const ExclusionRule* Exclusions::ExcludingPath(std::string_view relative, bool is_directory) const {
  if (sources_.empty()) return nullptr;
  for (std::size_t slash = relative.find(kSeparator); slash != std::string_view::npos;
       slash = relative.find(kSeparator, slash + 1)) {
    if (const ExclusionRule* rule = Excluding(relative.substr(0, slash), true)) return rule;
  }
  return Excluding(relative, is_directory);
}
