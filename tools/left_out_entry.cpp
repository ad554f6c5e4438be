// Telling which entries a copy leaves out: neither files nor directories.
#include "tools/left_out_entry.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// On false `*kind` is left unset, so the caller has to fill it in.
bool SpecialKind(mode_t mode, LeftOutKind* kind) {
  if (S_ISFIFO(mode))
    *kind = LeftOutKind::kFifo;
  else if (S_ISSOCK(mode))
    *kind = LeftOutKind::kSocket;
  else if (S_ISCHR(mode) || S_ISBLK(mode))
    *kind = LeftOutKind::kDevice;
  else
    return false;
  return true;
}

}  // namespace

bool LeftOutEntryAt(int dir_fd, const std::string& name, LeftOutKind* kind, std::string* detail) {
  detail->clear();
  struct stat st;
  // Looks at the entry itself, not through a link. A failure here still counts as left out: an
  // entry that has vanished (ENOENT) becomes kUnexamined with the system's text.
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    *kind = errno == ENAMETOOLONG ? LeftOutKind::kNameTooLong : LeftOutKind::kUnexamined;
    if (*kind == LeftOutKind::kUnexamined) *detail = std::strerror(errno);
    return true;
  }
  if (S_ISLNK(st.st_mode)) {
    // Overwrites `st` with the link's target, so a link to a FIFO falls through to SpecialKind
    // below and is reported as kFifo.
    if (fstatat(dir_fd, name.c_str(), &st, 0) != 0) {
      // These errors mean the link leads nowhere: target missing, links in a circle, or a
      // non-directory within its path. Others, such as EACCES, leave the target unknown, so their
      // text is kept.
      if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) {
        *kind = LeftOutKind::kDanglingLink;
      } else {
        *kind = LeftOutKind::kUnexamined;
        *detail = std::strerror(errno);
      }
      return true;
    }
    if (S_ISREG(st.st_mode)) return false;
    if (S_ISDIR(st.st_mode)) {
      *kind = LeftOutKind::kLinkToDirectory;
      return true;
    }
  }
  // A plain file or directory passed in directly also ends here, as kUnexamined with an empty
  // `detail`.
  if (!SpecialKind(st.st_mode, kind)) *kind = LeftOutKind::kUnexamined;
  return true;
}

void PrintLeftOut(const char* program, const std::string& path, LeftOutKind kind,
                  const std::string& detail) {
  // The static's initializer runs SelectLanguage once, on the first call, before any line is
  // built.
  static const bool language_chosen = (SelectLanguage(), true);
  (void)language_chosen;
  std::fputs(LeftOutLine(program, path, LeftOutReason(kind, detail)).c_str(), stderr);
}
