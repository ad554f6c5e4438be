// The desktop's default application for a kind of file, from mimeapps.list and the entry caches.
#include "ui/desktop_viewer.h"

#include <fstream>
#include <vector>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path.h"

namespace {

// The call's own result is dropped and callers test only for an empty string, so a variable set to
// nothing is treated like an unset one and gets the default.
std::string Environment(const char* name) {
  std::string value;
  platform::GetEnvironment(name, &value);
  return value;
}

// A base directory: the variable's value, else `fallback` below the home.
std::string BaseDirectory(const char* variable, const char* home_relative) {
  std::string value = Environment(variable);
  if (!value.empty()) return value;
  return Environment("HOME") + platform::kPathSeparator + home_relative;
}

// Empty parts are dropped: "a;;b;" gives "a" and "b", and an empty list gives no parts at all.
std::vector<std::string> SplitList(const std::string& list, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(separator, start);
    // The last part has no separator behind it; ending it at the list's size moves start past the
    // size, which ends the loop.
    if (end == std::string::npos) end = list.size();
    if (end > start) parts.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::vector<std::string> DirectoryList(const char* variable, const char* fallback) {
  std::string value = Environment(variable);
  return SplitList(value.empty() ? fallback : value, ':');
}

// Where desktop entries are installed, the user's own first.
std::vector<std::string> ApplicationDirectories() {
  // The order matters: InstalledEntry takes the first match, so a user's entry hides a system one
  // with the same id.
  std::vector<std::string> directories = {BaseDirectory("XDG_DATA_HOME", ".local/share") +
                                          "/applications"};
  for (const std::string& data : DirectoryList("XDG_DATA_DIRS", "/usr/local/share:/usr/share")) {
    directories.push_back(data + "/applications");
  }
  return directories;
}

// The value of `key` in section `section` of an ini-style file; empty when
// the file, the section or the key is missing.
std::string IniValue(const std::string& path, std::string_view section, std::string_view key) {
  std::ifstream file(path);
  std::string line;
  bool in_section = false;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      // The whole line must equal the bracketed name, so any other header, or one with trailing
      // spaces, switches the section off.
      in_section = line == "[" + std::string(section) + "]";
      continue;
    }
    // This tests only a prefix, so "text/x-c" also passes on a line that starts "text/x-c++src=".
    // The next test then finds "+" where "=" must follow and skips that line.
    if (!in_section || line.size() <= key.size() || line.compare(0, key.size(), key) != 0) continue;
    std::size_t equals = line.find_first_not_of(' ', key.size());
    if (equals == std::string::npos || line[equals] != '=') continue;
    // Spaces after the equals sign are skipped but trailing ones stay. The first line with the key
    // decides, even if its value is empty.
    std::size_t value = line.find_first_not_of(' ', equals + 1);
    return value == std::string::npos ? std::string() : line.substr(value);
  }
  return {};
}

std::string InstalledEntry(const std::string& desktop_id) {
  // An id has to be a plain file name: with a separator in it, the joined path could lead out of
  // the application directories, so it counts as not installed.
  if (desktop_id.empty() || desktop_id.find(platform::kPathSeparator) != std::string::npos)
    return {};
  for (const std::string& directory : ApplicationDirectories()) {
    std::string path = platform::JoinPath(directory, desktop_id);
    if (platform::PathExists(path)) return path;
  }
  return {};
}

// The first id of a ";"-separated list whose entry is installed.
std::string FirstInstalled(const std::string& ids) {
  // Lists can name programs that are no longer there: for "a.desktop;b.desktop" with only the
  // second installed, the result is "b.desktop".
  for (const std::string& id : SplitList(ids, ';')) {
    if (!InstalledEntry(id).empty()) return id;
  }
  return {};
}

}  // namespace

std::string DefaultApplication(std::string_view mime_type) {
  std::vector<std::string> lists;
  std::string config_home = BaseDirectory("XDG_CONFIG_HOME", ".config");
  lists.push_back(config_home + "/mimeapps.list");
  for (const std::string& config : DirectoryList("XDG_CONFIG_DIRS", "/etc/xdg")) {
    lists.push_back(config + "/mimeapps.list");
  }
  std::vector<std::string> applications = ApplicationDirectories();
  for (const std::string& directory : applications) {
    lists.push_back(directory + "/mimeapps.list");
    lists.push_back(directory + "/defaults.list");
  }
  // The lists are asked in the order they were added, configuration before data directories. One
  // whose ids are all uninstalled does not end the search.
  for (const std::string& list : lists) {
    std::string id = FirstInstalled(IniValue(list, "Default Applications", mime_type));
    if (!id.empty()) return id;
  }
  // The caches come after every list has failed, so a default set system-wide still beats an entry
  // in the user's own cache.
  for (const std::string& directory : applications) {
    std::string id =
        FirstInstalled(IniValue(directory + "/mimeinfo.cache", "MIME Cache", mime_type));
    if (!id.empty()) return id;
  }
  return {};
}

bool OpensInAWindow(const std::string& desktop_id) {
  std::string path = InstalledEntry(desktop_id);
  if (path.empty()) return false;
  // An entry without the key gives an empty value and so counts as opening a window; only the
  // exact word "true" means a terminal.
  return IniValue(path, "Desktop Entry", "Terminal") != "true";
}
