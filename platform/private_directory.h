// A directory of this user's own that nobody else may write into.
#pragma once

#include <string>

namespace platform {

/// The numeric id of the user this process runs as, as text.
std::string UserIdText();

/// Makes `path` with mode 0700 when it is missing, then accepts it only when
/// it is a real directory (no link) owned by this user that nobody else may
/// enter, read or write; otherwise false, with the reason in `err`.
bool MakePrivateDirectory(const std::string& path, std::string* err);

/// Makes a new directory `prefix` + six random characters, mode 0700
/// (mkdtemp), and gives its path; empty, with the reason in `err`, when it
/// cannot.
std::string MakeFreshPrivateDirectory(const std::string& prefix, std::string* err);

}  // namespace platform
