// Reading a copy back where it stands and comparing it with its source.
#include "tools/copy_verify.h"

#include <algorithm>
#include <vector>

#include "platform/byte_compare.h"
#include "platform/path.h"

namespace tools {

using platform::Descriptor;
using platform::EntryStatus;

bool CopyVerifier::Reach(std::string_view directory, std::string* err) {
  if (reached_ && directory == directory_) return true;
  reached_ = false;
  if (!source_root_.OpenBelow(directory, false, &source_, err) ||
      !target_root_.OpenBelow(directory, false, &target_, err))
    return false;
  directory_ = std::string(directory);
  reached_ = true;
  return true;
}

bool CopyVerifier::Same(std::string_view relative, bool source_is_link, std::string* err,
                        EntryStatus* source_status) {
  std::string_view directory = platform::ParentPath(relative);
  std::string name(platform::LastName(relative));
  if (!Reach(directory, err)) return false;

  auto failure = [&](const char* what) {
    *err = target_.Shown(name) + ": verify: " + what;
    return false;
  };
  Descriptor source;
  Descriptor copy;
  EntryStatus a;
  EntryStatus b;
  // The source as the copier opened it: a listed link followed as it allows.
  bool opened = source_is_link ? source_.OpenListedFile(name, &source, &a, err)
                               : source_.OpenFile(name, &source, &a, err);
  if (!opened || !target_.OpenFile(name, &copy, &b, err)) return false;
  if (a.size != b.size) return failure("the copy differs from its source");
  // The sizes are the same, as the opens found them: reading that much of
  // each, and no more, compares the two.
  switch (comparer_.Compare(source, copy, a.size)) {
    case platform::Compared::kEqual:
      if (source_status) *source_status = a;
      return true;
    case platform::Compared::kDiffers:
      return failure("the copy differs from its source");
    case platform::Compared::kFirstUnreadable:
    case platform::Compared::kSecondUnreadable:
      return failure("read error");
  }
  return failure("read error");
}

}  // namespace tools
