// Entries on another machine: `host:/path`, `user@host:/path` and
// `ssh://user@host:port/path` in setup.def; a local path starts with '/'.
#pragma once

#include <string>
#include <string_view>

struct RemotePlace {
  std::string user;  ///< empty: as ssh's configuration says
  std::string host;
  std::string port;  ///< digits; empty: as ssh's configuration says
  std::string path;  ///< absolute, on the far side
};

/// True when `text` names a directory on another machine; `place` gets its
/// parts. A host or user that would read as an option of ssh (a leading
/// '-'), or holds a space, is no remote entry (and so no path that exists).
bool ParseRemotePlace(std::string_view text, RemotePlace* place);

/// True when `text` has the form of a remote entry.
inline bool IsRemotePath(std::string_view text) {
  RemotePlace unused;
  return ParseRemotePlace(text, &unused);
}
