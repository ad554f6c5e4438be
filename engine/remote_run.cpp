// The checks of a remote run's entries and the features it carries out.
#include "engine/remote_run.h"

#include "engine/content_check.h"
#include "engine/exclusions.h"
#include "engine/kept_versions.h"
#include "engine/text_format.h"
#include "platform/files.h"
#include "platform/path.h"

namespace {

constexpr TextPair kBothRemote = {
    "Kopiervorgang kann nicht ausgeführt werden!\n\tAbsender und Empfänger liegen beide auf "
    "anderen Rechnern; einer muss auf diesem liegen.",
    "Cannot process this copy!\n\tSender and Recipient are both on other machines; one must "
    "be on this one."};

}  // namespace

bool RemoteTrees::Admit(const SetupEntry& sender, const SetupEntry& recipient) {
  bool sender_remote = IsRemotePath(sender.Path.view());
  bool recipient_remote = IsRemotePath(recipient.Path.view());
  if (sender_remote && recipient_remote) {
    ops_.PointAtControl(kRecipientList);
    ShowError(ops_, kBothRemote.Get());
    return false;
  }
  // This is also false when both entries are local, which is why sender_remote() asks active() as
  // well.
  far_is_recipient_ = recipient_remote;
  return true;
}

// The link is kept only when the far side opened the tree. Every other listed outcome drops it, so
// active() stays false and the later steps treat the run as local.
EntryPaths::Found RemoteTrees::Find(const SetupEntry& entry, bool recipient) {
  RemotePlace place;
  if (!ParseRemotePlace(entry.Path.view(), &place)) return LocalEntryPaths::Find(entry, recipient);
  // Kept word for word: Resolve finds the remote entry by comparing this text, and the guard check
  // and Relate parse it again.
  remote_text_ = std::string(entry.Path.view());
  link_ = std::make_unique<RemoteLink>(place, options_, ops_);
  switch (link_->Open(recipient ? FarRole::kRecipient : FarRole::kSender)) {
    case FarOpen::kOpened:
      return Found::kThere;
    case FarOpen::kMissing:
      link_.reset();
      return Found::kMissing;
    case FarOpen::kNotDirectory:
      link_.reset();
      return Found::kNotDirectory;
    case FarOpen::kFailed:
      link_.reset();
      return Found::kFailed;
  }
  return Found::kFailed;
}

EntryPaths::Guard RemoteTrees::LookForGuardFile(const SetupEntry& guard) {
  RemotePlace place;
  if (!ParseRemotePlace(guard.Path.view(), &place)) return LocalEntryPaths::LookForGuardFile(guard);
  bool there = false;
  RemotePlace linked;
  // The run's link serves only when host, user and port all agree; the path may differ, as a guard
  // need not lie in the tree. link_ is tested first because remote_text_ stays set after a failed
  // Find.
  if (link_ && ParseRemotePlace(remote_text_, &linked) && linked.host == place.host &&
      linked.user == place.user && linked.port == place.port) {
    if (!link_->LookForGuardFile(place.path, &there)) return Guard::kFailed;
    return there ? Guard::kThere : Guard::kAbsent;
  }
  // A guard on a machine the run does not reach otherwise still guards: an
  // entry that cannot be checked is not used.
  RemoteLink own(place, options_, ops_);
  // Connects without opening a tree: the serving side answers a guard frame before any kOpen.
  if (own.Connect() != FarOpen::kOpened) return Guard::kFailed;
  if (!own.LookForGuardFile(place.path, &there)) return Guard::kFailed;
  return there ? Guard::kThere : Guard::kAbsent;
}

platform::DirectoryRelation RemoteTrees::Relate(const SetupEntry& sender,
                                                const SetupEntry& recipient) {
  if (!link_) return LocalEntryPaths::Relate(sender, recipient);
  // Only a far side on this very machine names directories of this one.
  RemotePlace far;
  if (!link_->OnThisMachine() || !ParseRemotePlace(remote_text_, &far))
    return platform::DirectoryRelation::kUnrelated;
  // The far path takes the place of the remote entry's Path, and the order stays sender, then
  // recipient. Passing the Path itself would hand over a text with a host in it.
  return platform::RelateDirectories(far_is_recipient_ ? sender.Path.c_str() : far.path,
                                     far_is_recipient_ ? far.path : recipient.Path.c_str());
}

PatternFileLook RemoteTrees::PatternFiles(const std::string& far_root) {
  std::string far_file = platform::JoinPath(far_root, kPatternFileName);
  // The look captures this and uses link_ when it is called, so it must not outlive this object or
  // its open link.
  return [this, far_file](const std::string& path) {
    // The match is on the exact text, so callers must build the path from far_root as JoinPath
    // does; any other spelling is looked for on this machine.
    if (path == far_file) return link_->LookAtPatternFile();
    return LookAtPatternFile(path);
  };
}

ContentCheckResult RemoteTrees::CheckByHashes(const std::vector<EqualPair>& pairs,
                                              const std::string& near_root,
                                              const std::function<bool()>& stop) {
  std::vector<std::string> relatives;
  for (const EqualPair& pair : pairs) relatives.push_back(pair.relative);
  // Asked for before the local hashing starts, so that both sides work at once. Index i means the
  // same pair in the relatives and in both lists of hashes.
  link_->RequestHashes(relatives);
  // This side hashes its own files while the far side hashes its.
  std::vector<FileHash> near = HashFiles(near_root, relatives, 0, stop);
  std::vector<FileHash> far = link_->ReceiveHashes(relatives.size());
  const std::vector<FileHash>& sender = recipient_remote() ? near : far;
  const std::vector<FileHash>& recipient = recipient_remote() ? far : near;
  ContentCheckResult result;
  result.stopped = stop && stop();
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // The sender's file is read first, as the local check reads it.
    if (!sender[i].read || !recipient[i].read) {
      // True when the failed file is the far one. With a remote recipient, an unread sender gives
      // false == true, so the near file is named; with a remote sender it gives false == false, so
      // the far one is. If both failed, only the sender's is named.
      bool far_failed = sender[i].read == recipient_remote();
      const FileHash& failed = far_failed ? far[i] : near[i];
      std::string root = far_failed ? link_->Shown() : near_root;
      // A failure that carries no reason is left out of the result: it is neither unreadable nor
      // differing.
      if (!failed.err.empty())
        result.unreadable.push_back({platform::JoinPath(root, pairs[i].relative), failed.err});
      continue;
    }
    // Counts both copies, so a pair of 10-byte files adds 20. Pairs with an unread file have
    // already been skipped.
    result.bytes_read += pairs[i].sender_size + pairs[i].recipient_size;
    if (pairs[i].sender_size != pairs[i].recipient_size || !(sender[i] == recipient[i]))
      result.differing.push_back(pairs[i].relative);
  }
  return result;
}

// Works on a copy, so the caller's table keeps the Path as it was written. The reference returned
// is to a member, which the next call overwrites.
const SetupTable& RemoteTrees::Resolve(const SetupTable& table) {
  resolved_ = table;
  for (int i = 0; i < table.Count && i < MaxSetupEntries; ++i) {
    RemotePlace place;
    // Entries are matched by text and the loop does not stop at the first, so each one with the
    // same remote Path is changed.
    if (table.entries[i].Path.view() != remote_text_) continue;
    if (ParseRemotePlace(remote_text_, &place)) resolved_.entries[i].Path.Assign(place.path);
  }
  return resolved_;
}

void RemoteTrees::DifferingContents(const std::string& sender_catalog,
                                    const std::string& sender_root,
                                    const std::string& recipient_catalog,
                                    const std::string& recipient_root,
                                    const std::function<bool()>& stop,
                                    std::unordered_set<std::string>* differing) {
  std::vector<EqualPair> pairs;
  // Times are compared at the recipient's resolution, wherever it is: the far side told its own
  // when the link opened, a local one is asked for here.
  platform::TimeResolution resolution =
      recipient_remote() ? link_->resolution()
                         : platform::SystemFileSystems().ResolutionOf(recipient_root);
  FindEqualPairs(sender_catalog, sender_root, recipient_catalog, recipient_root, resolution,
                 &pairs);
  // A file that could not be read on either side is no known difference.
  ContentCheckResult checked =
      CheckByHashes(pairs, recipient_remote() ? sender_root : recipient_root, stop);
  // Added to what the set already holds; it is not cleared first.
  differing->insert(checked.differing.begin(), checked.differing.end());
}
