// Reading a tree's own small files through held directories.
#include "platform/tree_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <unistd.h>

#include <vector>

#include "platform/error_text.h"

namespace platform {

std::uint32_t CurrentUser() { return static_cast<std::uint32_t>(geteuid()); }

std::string UserName(std::uint32_t uid) {
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      !found || !found->pw_name || found->pw_name[0] == '\0')
    return std::to_string(uid);
  return found->pw_name;
}

HeldRead ReadHeldFile(const HeldDirectory& directory, std::string_view name, std::uint64_t limit,
                      std::string* text, EntryStatus* status, std::string* err) {
  text->clear();
  Descriptor file;
  if (!directory.OpenFile(name, &file, status, err)) return HeldRead::kFailed;
  if (status->size > limit) return HeldRead::kTooLarge;
  char buffer[8192];
  for (;;) {
    ssize_t n = read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      SetError(err, LastCallFailure("read", directory.Shown(name)));
      text->clear();
      return HeldRead::kFailed;
    }
    if (n == 0) return HeldRead::kRead;
    if (text->size() + static_cast<std::size_t>(n) > limit) {
      text->clear();
      return HeldRead::kTooLarge;
    }
    text->append(buffer, static_cast<std::size_t>(n));
  }
}

bool WriteHeldFile(const HeldDirectory& directory, std::string_view name, std::string_view text,
                   std::string* err) {
  std::string target(name);
  std::string fresh = target + ".new";
  unlinkat(directory.fd(), fresh.c_str(), 0);
  Descriptor file(openat(directory.fd(), fresh.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) {
    SetError(err, LastCallFailure("open", directory.Shown(fresh)));
    return false;
  }
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = write(file.get(), text.data() + done, text.size() - done);
    if (n < 0) {
      SetError(err, LastCallFailure("write", directory.Shown(fresh)));
      unlinkat(directory.fd(), fresh.c_str(), 0);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (fsync(file.get()) != 0 || file.Close() != 0) {
    SetError(err, LastCallFailure("close", directory.Shown(fresh)));
    unlinkat(directory.fd(), fresh.c_str(), 0);
    return false;
  }
  if (renameat(directory.fd(), fresh.c_str(), directory.fd(), target.c_str()) != 0) {
    SetError(err, LastCallFailure("rename", directory.Shown(target)));
    unlinkat(directory.fd(), fresh.c_str(), 0);
    return false;
  }
  return true;
}

}  // namespace platform
