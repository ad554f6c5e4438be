// A run's rules as one file for a helper program on the machine that holds
// the recipient, where some of them were read on another machine: each
// source as the run read it, named as the run names it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/exclusions.h"

/// How large a rules file a helper program reads at most: a few sources at
/// the far side's limit.
inline constexpr std::uint64_t kRulesFileLimit = std::uint64_t{16} << 20;

/// The switch a helper program takes a rules file with.
inline constexpr char kRulesFileSwitch[] = "/IGNORE-RULES:";

/// A rules file of this user's, in a fresh private directory, removed with
/// the object.
class RulesFile {
 public:
  RulesFile() = default;
  RulesFile(const RulesFile&) = delete;
  RulesFile& operator=(const RulesFile&) = delete;
  ~RulesFile();

  /// Writes `rules` into a new directory `prefix` + six characters; false,
  /// with why, when it cannot.
  bool Write(const Exclusions& rules, const std::string& prefix, std::string* err);
  /// "/IGNORE-RULES:FILE".
  std::string Switch() const { return kRulesFileSwitch + path_; }

 private:
  std::string directory_;
  std::string path_;
};

/// Adds the rules of the file at `path` that RulesFile wrote, read by the
/// rule for a tree's own files; false, with why, for one not to be obeyed
/// or not of that form.
bool ReadRulesFile(const std::string& path, Exclusions* rules, std::string* err);
