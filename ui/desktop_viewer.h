// Which desktop application opens a kind of file, by the desktop's own rules.
#pragma once

#include <string>
#include <string_view>

/// The desktop entry id ("vim.desktop") that the desktop's own opener
/// starts for files of `mime_type`, found as the freedesktop.org rules say:
/// the defaults of mimeapps.list and defaults.list in the configuration and
/// data directories, then the cache of the installed entries; the first id
/// named there whose entry is installed. Empty when there is none.
std::string DefaultApplication(std::string_view mime_type);

/// The entry with id `desktop_id` is installed and shows a file in a window
/// of its own, not inside a terminal.
bool OpensInAWindow(const std::string& desktop_id);
