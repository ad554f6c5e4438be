// The copies of a pass carried out on this machine: staged by the copier's
// workers, landed batch by batch, each reported once it has landed.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

#include "engine/copies.h"
#include "engine/leftover_free.h"
#include "engine/moves.h"
#include "engine/operator_services.h"
#include "engine/setup_table.h"
#include "platform/copier.h"

/// The copier's settings for a run's copies: as many workers as the machine
/// is worth, no hooks, no keeper, no leftover knowledge.
platform::CopierSettings RunCopierSettings();

/// `directories` (which must outlive the copier) as the copier's leftover
/// knowledge for the recipient `root`; nullptr knows nothing.
platform::LeftoverFree LeftoverFreeBelow(std::string root,
                                         const LeftoverFreeDirectories* directories);

/// Copies from the sender's tree to the recipient's through a
/// platform::FileCopier. A kRecipientCopy is staged from the recipient's own
/// file instead; a kMove renames the recipient's file at once, reported as
/// soon as it is made. A copy that cannot be staged is reported as failed
/// at once; one that is staged is reported when its batch lands, as
/// landed or as failed, on the thread that calls Copy and Finish.
class LocalCopies : public Copies {
 public:
  LocalCopies(OperatorServices& ops, const SetupEntry& sender, const SetupEntry& recipient,
              platform::CopierSettings settings = RunCopierSettings());

  void Copy(const PlannedCopy& copy) override;
  FirstFailure Finish() override;

 private:
  bool Stage(const PlannedCopy& copy, std::string* err);
  void Ended(std::size_t record, const std::string* err);
  void Move(const PlannedCopy& copy);
  void Failed(std::size_t record, std::string_view relative, std::string_view err,
              const FileFields& sender, const FileFields& recipient);

  OperatorServices& ops_;
  const SetupEntry& sender_;
  const SetupEntry& recipient_;
  FirstFailure first_failure_;
  std::unordered_map<std::size_t, KeptReport> staged_;
  RecipientRenames renames_;
  platform::FileCopier copier_;
};
