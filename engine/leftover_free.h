// The directories of a tree that its catalog scan listed and found without a
// staged copy, so that the copies into them need not list them once more for
// what an interrupted run left there.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

/// Directories by their path below the tree's start directory ("" for the
/// start itself), kept in one text: a tree of many directories costs a few
/// bytes for each.
class LeftoverFreeDirectories {
 public:
  /// Notes `relative`; once all are noted, Seal.
  void Add(std::string_view relative);
  /// Readies the lookups; Contains before it finds nothing.
  void Seal();
  bool Contains(std::string_view relative) const;
  std::size_t size() const { return starts_.size(); }

 private:
  std::string_view At(std::size_t start) const;

  std::string paths_;  ///< each path followed by a NUL
  std::vector<std::size_t> starts_;
  bool sealed_ = false;
};
