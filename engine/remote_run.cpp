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
// "%s" what the run asks for.
constexpr TextPair kNotRemotely = {
    "Mit einem Eintrag auf einem anderen Rechner geht das noch nicht: %s",
    "Not yet possible with an entry on another machine: %s"};

}  // namespace

bool RemoteTrees::Admit(const SetupEntry& sender, const SetupEntry& recipient) {
  bool sender_remote = IsRemotePath(sender.Path.view());
  bool recipient_remote = IsRemotePath(recipient.Path.view());
  if (sender_remote && recipient_remote) {
    ops_.PointAtControl(kRecipientList);
    ShowError(ops_, kBothRemote.Get());
    return false;
  }
  far_is_recipient_ = recipient_remote;
  return true;
}

EntryPaths::Found RemoteTrees::Find(const SetupEntry& entry, bool recipient) {
  RemotePlace place;
  if (!ParseRemotePlace(entry.Path.view(), &place)) return LocalEntryPaths::Find(entry, recipient);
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

const SetupTable& RemoteTrees::Resolve(const SetupTable& table) {
  resolved_ = table;
  for (int i = 0; i < table.Count && i < MaxSetupEntries; ++i) {
    RemotePlace place;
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
  platform::TimeResolution resolution =
      recipient_remote() ? link_->resolution()
                         : platform::SystemFileSystems().ResolutionOf(recipient_root);
  FindEqualPairs(sender_catalog, sender_root, recipient_catalog, recipient_root, resolution,
                 &pairs);
  std::vector<std::string> relatives;
  for (const EqualPair& pair : pairs) relatives.push_back(pair.relative);
  link_->RequestHashes(relatives);
  // This side hashes its own files while the far side hashes its.
  std::vector<FileHash> near =
      HashFiles(recipient_remote() ? sender_root : recipient_root, relatives, 0, stop);
  std::vector<FileHash> far = link_->ReceiveHashes(relatives.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // A file that could not be read on either side is no known difference.
    if (!near[i].read || !far[i].read) continue;
    if (pairs[i].sender_size != pairs[i].recipient_size || !(near[i] == far[i]))
      differing->insert(pairs[i].relative);
  }
}

bool RemoteTrees::AdmitFeatures(const RunFeatures& features, const std::string& local_root) {
  std::string refused;
  if (!features.exclude.empty()) refused = "--exclude";
  if (!features.exclude_from.empty()) refused = "--exclude-from";
  if (link_->holds_pattern_file() ||
      platform::PathExists(platform::JoinPath(local_root, kPatternFileName)))
    refused = kPatternFileName;
  if (refused.empty()) return true;
  ShowError(ops_, FormatText(kNotRemotely.Get(), refused.c_str()));
  return false;
}
