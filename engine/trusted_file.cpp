// The one look at a tree's own files: who owns them, what they are, how
// large, all told by the descriptors the run then reads.
#include "engine/trusted_file.h"

#include "engine/left_out.h"
#include "engine/text_format.h"
#include "platform/tree_file.h"

namespace {

// Octal mask of the group write bit (020) and the others write bit (002).
constexpr std::uint32_t kWritableByOthers = 022;

// "%s" what is there instead.
constexpr TextPair kNotAFile = {"keine gewöhnliche Datei, sondern %s", "not a regular file but %s"};
constexpr TextPair kNotAFolder = {"kein Verzeichnis, sondern %s", "not a directory but %s"};
constexpr TextPair kLink = {"ein Verweis", "a link"};
constexpr TextPair kDirectory = {"ein Verzeichnis", "a directory"};
constexpr TextPair kFile = {"eine Datei", "a file"};
constexpr TextPair kSpecial = {"eine Sonderdatei", "a special file"};
// "%04o" the mode.
constexpr TextPair kWritable = {"für Gruppe oder andere beschreibbar (Modus %04o)",
                                "writable by group or others (mode %04o)"};
// "%llu" the limit in KiB.
constexpr TextPair kTooLarge = {"größer als %llu KiB", "larger than %llu KiB"};

// Gives the noun that fills the "%s" of kNotAFile or kNotAFolder.
const char* KindText(platform::EntryKind kind) {
  switch (kind) {
    case platform::EntryKind::kFile:
      return kFile.Get();
    case platform::EntryKind::kDirectory:
      return kDirectory.Get();
    case platform::EntryKind::kLink:
      return kLink.Get();
    case platform::EntryKind::kOther:
    // LookAtTreeFile returns on a missing entry before its first Judge, so this case needs no text
    // of its own.
    case platform::EntryKind::kMissing:
      return kSpecial.Get();
  }
  return kSpecial.Get();
}

// When root runs on another user's tree, the files of both count. If OwnerOf fell back to the
// current user, the two tests become one.
bool TrustedOwner(std::uint32_t owner, std::uint32_t root_owner) {
  return owner == platform::CurrentUser() || owner == root_owner;
}

// Foreign or unusable by what a status of the entry tells; true when neither.
bool Judge(const platform::EntryStatus& status, TreeFileKind kind, std::uint32_t root_owner,
           TrustedFile* file) {
  // Ownership comes before kind and mode, so somebody else's link or writable file is ignored as
  // foreign and cannot refuse the run.
  if (!TrustedOwner(status.owner, root_owner)) {
    file->trust = Trust::kForeign;
    file->owner = platform::UserName(status.owner);
    return false;
  }
  platform::EntryKind wanted =
      kind == TreeFileKind::kFolder ? platform::EntryKind::kDirectory : platform::EntryKind::kFile;
  // An entry reported as kLink matches neither wanted kind, so a link ends as unusable, whatever
  // it points to.
  if (status.kind != wanted) {
    file->trust = Trust::kUnusable;
    file->reason = FormatText(kind == TreeFileKind::kFolder ? kNotAFolder.Get() : kNotAFile.Get(),
                              KindText(status.kind));
    return false;
  }
  // Mode 0664 & 022 leaves 020 and is refused; 0644 leaves 0 and passes.
  if ((status.permissions & kWritableByOthers) != 0) {
    file->trust = Trust::kUnusable;
    file->reason = FormatText(kWritable.Get(), status.permissions);
    return false;
  }
  return true;
}

}  // namespace

std::uint32_t OwnerOf(const platform::HeldDirectory& directory) {
  platform::EntryStatus status;
  if (!directory.Status(&status, nullptr)) return platform::CurrentUser();
  return status.owner;
}

TrustedFile LookAtTreeFile(const platform::HeldDirectory& parent, std::string_view name,
                           TreeFileKind kind, std::uint32_t root_owner, std::uint64_t limit) {
  TrustedFile file;
  // Set before the first return, so every result, even an absent one, can be named.
  file.shown = parent.Shown(name);
  platform::EntryStatus status;
  std::string err;
  if (!parent.Status(name, &status, &err)) {
    file.trust = Trust::kUnusable;
    file.reason = err;
    return file;
  }
  // The trust is still kAbsent from its initializer.
  if (status.kind == platform::EntryKind::kMissing) return file;
  if (!Judge(status, kind, root_owner, &file)) return file;
  // What is read is what was judged: the open descriptor is judged again,
  // so an entry swapped in between is no way around the rule.
  platform::EntryStatus opened;
  if (kind == TreeFileKind::kFolder) {
    if (!parent.OpenChild(name, &file.folder, &err) || !file.folder.Status(&opened, &err)) {
      // The open may have worked and only the status failed; letting go here keeps a folder held
      // only in an obeyed result.
      file.folder = {};
      file.trust = Trust::kUnusable;
      file.reason = err;
      return file;
    }
  } else {
    switch (platform::ReadHeldFile(parent, name, limit, &file.text, &opened, &err)) {
      case platform::HeldRead::kRead:
        break;
      case platform::HeldRead::kTooLarge:
        file.trust = Trust::kUnusable;
        // Whole KiB, rounded down: a limit of 1u << 20 shows as 1024. The cast matches "%llu".
        file.reason = FormatText(kTooLarge.Get(), static_cast<unsigned long long>(limit / 1024));
        return file;
      case platform::HeldRead::kFailed:
        file.trust = Trust::kUnusable;
        file.reason = err;
        return file;
    }
  }
  if (!Judge(opened, kind, root_owner, &file)) {
    // The content was read before this second judgement, so it is dropped here; a refused result
    // carries neither text nor folder.
    file.text.clear();
    file.folder = {};
    return file;
  }
  // The only place that grants kObeyed, reached once both judgements and the read or open
  // succeeded.
  file.trust = Trust::kObeyed;
  return file;
}

TrustedFile LookAtRootFile(const std::string& root, std::string_view name, TreeFileKind kind,
                           std::uint64_t limit) {
  platform::HeldDirectory held;
  // This absent result has an empty `shown`, unlike one from LookAtTreeFile.
  if (!platform::HeldDirectory::OpenRoot(root, &held, nullptr)) return {};
  return LookAtTreeFile(held, name, kind, OwnerOf(held), limit);
}

// Meant for a kForeign result, since Judge fills `owner` for no other.
void ReportIgnored(OperatorServices& ops, const TrustedFile& file) {
  ReportLeftOut(ops, nullptr, LeftOutKind::kForeign, file.shown, file.owner);
}
