// Telling a remote entry from a local path, and its parts.
#include "engine/remote_entry.h"

#include "platform/path.h"

namespace {

// Cuts an entry's text into user, host, port and path, or refuses it as not remote.
// ParseRemotePlace first tells the scheme form from the colon form, then splits the user off, and
// the two helpers vet the pieces. The result is filled in after the last check, so a refused text
// leaves it empty.
bool UsableName(std::string_view name) {
  if (name.empty() || name.front() == '-') return false;
  for (char c : name) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '/' || c == '@' || c == '\0') return false;
  }
  return true;
}

bool AllDigits(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool ParseRemotePlace(std::string_view text, RemotePlace* place) {
  *place = {};
  if (text.empty() || text.front() == platform::kPathSeparator) return false;
  constexpr std::string_view kScheme = "ssh://";
  std::string_view authority;
  std::string_view path;
  std::string_view port;
  if (text.substr(0, kScheme.size()) == kScheme) {
    text.remove_prefix(kScheme.size());
    std::size_t slash = text.find(platform::kPathSeparator);
    if (slash == std::string_view::npos) return false;
    authority = text.substr(0, slash);
    path = text.substr(slash);
    // The last colon starts the port: "h:22" gives "22", while "h:" gives an empty port and is
    // refused.
    std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      authority = authority.substr(0, colon);
      if (!AllDigits(port)) return false;
    }
  } else {
    // The first colon ends the host, so "h:/a:b" keeps "/a:b" as its path.
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    authority = text.substr(0, colon);
    path = text.substr(colon + 1);
  }
  if (path.empty() || path.front() != platform::kPathSeparator) return false;
  std::string_view user;
  std::size_t at = authority.find('@');
  if (at != std::string_view::npos) {
    user = authority.substr(0, at);
    authority = authority.substr(at + 1);
    if (!UsableName(user)) return false;
  }
  // A second '@' or, in the scheme form, a second colon is still in the host here: "a:b:22" leaves
  // "a:b", which is refused.
  if (!UsableName(authority) || authority.find(':') != std::string_view::npos) return false;
  place->user = user;
  place->host = authority;
  place->port = port;
  place->path = path;
  // "/srv/backup/" and "/srv/backup" are one root.
  while (place->path.size() > 1 && place->path.back() == platform::kPathSeparator)
    place->path.pop_back();
  return true;
}
