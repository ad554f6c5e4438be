#pragma once

#include <cstdint>
#include <string>

/// A fresh directory under the system's temporary directory, removed with
/// everything in it when the object goes.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }
  /// path() + "/" + relative
  std::string Join(const std::string& relative) const;

 private:
  std::string path_;
};

/// Writes `content` to `path`, making the missing directories on the way.
void WriteFile(const std::string& path, const std::string& content);
/// The whole content of `path`; empty when it cannot be read.
std::string ReadFile(const std::string& path);
/// Sets the last-write time of `path` to `utc` seconds (links not followed).
void SetMtime(const std::string& path, std::int64_t utc);
bool Exists(const std::string& path);
