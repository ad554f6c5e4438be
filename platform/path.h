// The path rules every floor shares: the separator, joining, the last name,
// the parent, a name-by-name walk and whether a path stays inside a tree.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

/// Separator between the names of a path on this platform.
inline constexpr char kPathSeparator = '/';

/// `directory` and `name` with one separator between them; either may be empty.
inline std::string JoinPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.empty() && !name.empty() && path.back() != kPathSeparator) path += kPathSeparator;
  path += name;
  return path;
}

/// What follows the last separator (the whole path when there is none).
inline std::string_view LastName(std::string_view path) {
  std::size_t cut = path.rfind(kPathSeparator);
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

/// What precedes the last separator: the root for a name at the root, empty
/// for a path without a separator.
inline std::string_view ParentPath(std::string_view path) {
  std::size_t cut = path.rfind(kPathSeparator);
  if (cut == std::string_view::npos) return {};
  if (cut == 0) return path.substr(0, 1);
  return path.substr(0, cut);
}

/// The path of `path` below `root` when it lies there (`root/...`), else empty.
inline std::string_view PathBelow(std::string_view path, std::string_view root) {
  if (path.size() <= root.size() + 1) return {};
  if (path.substr(0, root.size()) != root || path[root.size()] != kPathSeparator) return {};
  return path.substr(root.size() + 1);
}

/// Walks a path name by name: `for (PathNames names(p); names.Next(&name);)`.
/// Empty names (a doubled or trailing separator) are reported as they stand.
class PathNames {
 public:
  explicit PathNames(std::string_view path) : path_(path) {}

  bool Next(std::string_view* name) {
    if (start_ > path_.size()) return false;
    std::size_t end = path_.find(kPathSeparator, start_);
    if (end == std::string_view::npos) end = path_.size();
    *name = path_.substr(start_, end - start_);
    start_ = end + 1;
    return true;
  }

 private:
  std::string_view path_;
  std::size_t start_ = 0;
};

/// No name of `relative` steps out of the tree it is read against: a path
/// with a `.` or `..` name could make a copy write outside the recipient.
inline bool StaysInsideTree(std::string_view relative) {
  std::string_view name;
  for (PathNames names(relative); names.Next(&name);) {
    if (name == "." || name == "..") return false;
  }
  return true;
}

}  // namespace platform
