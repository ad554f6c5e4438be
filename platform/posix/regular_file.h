#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/error_text.h"

namespace platform {

/// Reads the status of the open `fd` into `st`; false, with why in `err`,
/// unless it is a regular file. `shown` names it in the reason.
inline bool StatRegularFile(int fd, const std::string& shown, struct stat* st, std::string* err) {
  if (fstat(fd, st) != 0) {
    SetError(err, LastCallFailure("fstat", shown));
    return false;
  }
  if (!S_ISREG(st->st_mode)) {
    SetError(err, shown + ": not a regular file");
    return false;
  }
  return true;
}

}  // namespace platform
