// The checks a run makes before it writes anything: the two list selections,
// the entries' paths, their guard files, and how the two directories relate.
#pragma once

#include "engine/operator_services.h"
#include "engine/setup_table.h"
#include "platform/files.h"

/// The sender and the recipient a run was started with.
struct ChosenEntries {
  int sender_index = -1;
  int recipient_index = -1;
  EntryPattern sender_pattern;
  EntryPattern recipient_pattern;
};

enum class EntryCheck {
  kUsable,   ///< the run may go on
  kRefused,  ///< a check failed; its message is shown
  kGuarded,  ///< a guard file exists; its message is shown and the dialog closed
};

/// Where the checks look for an entry's Path: on this machine, unless the
/// run reaches an entry on another one (engine/remote_run.h).
class EntryPaths {
 public:
  enum class Found { kThere, kMissing, kNotDirectory, kFailed };
  virtual ~EntryPaths() = default;
  /// Whether the two entries may be used together; false with the message shown.
  virtual bool Admit(const SetupEntry& sender, const SetupEntry& recipient) = 0;
  /// Looks for the entry's Path; kNotDirectory only for a recipient, and
  /// kFailed once a message has said why it could not be looked for.
  virtual Found Find(const SetupEntry& entry, bool recipient) = 0;
  enum class Guard { kAbsent, kThere, kFailed };
  /// Whether something other than a directory is at the guard entry's Path,
  /// looked for on the machine that Path names; kFailed once a message has
  /// said why it could not be looked for.
  virtual Guard LookForGuardFile(const SetupEntry& guard) = 0;
  /// How the two entries' directories relate, each told on its own machine.
  virtual platform::DirectoryRelation Relate(const SetupEntry& sender,
                                             const SetupEntry& recipient) = 0;
};

/// The Paths of this machine.
class LocalEntryPaths : public EntryPaths {
 public:
  bool Admit(const SetupEntry& sender, const SetupEntry& recipient) override;
  Found Find(const SetupEntry& entry, bool recipient) override;
  Guard LookForGuardFile(const SetupEntry& guard) override;
  platform::DirectoryRelation Relate(const SetupEntry& sender,
                                     const SetupEntry& recipient) override;
};

/// Reads the two list selections into `chosen` and checks both entries
/// (CheckEntries) and that they name two directories.
EntryCheck ChooseEntries(const SetupTable& table, OperatorServices& ops, ChosenEntries* chosen,
                         EntryPaths* paths = nullptr);

/// Shows why the entry's Path cannot be used, as CheckEntries shows it,
/// by what `found` says of it; false, showing nothing, when it can be.
bool RefuseUnusablePath(OperatorServices& ops, const SetupEntry& entry, bool recipient,
                        EntryPaths::Found found);

/// -1 a Path is missing; 1 a guard file exists (the dialog is closed);
/// 0 both entries may be used.
int CheckEntries(const SetupTable& table, OperatorServices& ops, int sender_index,
                 int recipient_index, EntryPaths* paths = nullptr);

/// Shows why the recipient may not be emptied and filled from the sender
/// when the two are one directory or one lies inside the other; false when
/// they are unrelated.
bool RefuseRelatedDirectories(OperatorServices& ops, const SetupEntry& sender,
                              const SetupEntry& recipient);
