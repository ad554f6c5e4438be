// Carries out the copies a comparison pass decides on: staged by the copier's
// workers, landed in batches, each failure reported and counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/copy_carrier.h"
#include "engine/leftover_free.h"
#include "engine/operator_services.h"
#include "engine/run_report.h"
#include "engine/setup_table.h"
#include "platform/copier.h"

/// What a comparison pass could not do.
struct CompareResult {
  unsigned failed_copies = 0;     ///< sender files left uncopied by a failed copy
  std::string first_failed_path;  ///< the first of them, as a source path
  unsigned copied = 0;            ///< copies that landed
  bool stopped = false;           ///< the operator stopped the pass before its end
  /// A catalog that could not be opened or read, and why: what it holds was
  /// not compared, so the pass is no clean one, whatever else it did.
  std::string unread_catalog;
  std::string unread_reason;
};

/// The copies of one pass, from the sender's tree to the recipient's. Copies
/// are tagged with the number of the sender record they are made for.
class CopyQueue {
 public:
  enum class Retry { kNo, kYes };

  /// `copy_hooks` are the tests' way into the copies.
  CopyQueue(OperatorServices& ops, const SetupEntry& sender, const SetupEntry& recipient,
            Execution execution, platform::CopyHooks& copy_hooks);

  /// The sender record handled next; its number tags its copy.
  void set_record(std::size_t record) { record_ = record; }

  /// Copies the sender's file over the recipient's; with retry, a failed
  /// first copy makes the missing directories and copies once more. Nothing
  /// is written through a link inside the recipient's tree, nor read through
  /// one inside the sender's. The copy is staged (by the copier's workers)
  /// and lands with its batch; Finish lands the last one. The copier tells
  /// of failures on this thread only. `done` is reported once the copy is
  /// staged; a dry pass reports it and copies nothing.
  void Copy(std::string_view relative, Retry retry, const RunEvent& done);

  /// Counts a file of the current record as not copied, `source` its path.
  void CountFailed(const std::string& source) { Failed(record_, source); }

  /// Lands the copies still staged; the result is complete after it.
  void Finish();

  /// Asks `keeper` before a landing copy replaces a recipient file.
  void SetReplaceKeeper(platform::ReplaceKeeper* keeper) {
    keeper_ = keeper;
    copier_.SetReplaceKeeper(keeper);
  }

  /// The recipient's directories that its scan found free of staged
  /// copies; the copies into them do not look for leftovers there again.
  /// `directories` must outlive the queue.
  void SetLeftoverFree(const LeftoverFreeDirectories* directories);

  /// Hands every copy to `carrier` (a tree on another machine) instead of
  /// the copier; each is reported once the carrier says it landed.
  void SetCarrier(CopyCarrier* carrier) { carrier_ = carrier; }

  CompareResult& result() { return result_; }

 private:
  /// Counts a copy that failed. Copies fail out of record order (at staging
  /// or later, when their batch lands), so the first path is the one of the
  /// earliest record.
  void Failed(std::size_t record, const std::string& source);

  /// Reports a copy once it is staged and keeps what was reported: a staged
  /// copy can still fail when it would land, and its failure then takes the
  /// report back.
  void Staged(const RunEvent& done);

  std::optional<RunAction> StagedAction(std::size_t record) const;

  /// A staged copy that failed when its batch landed.
  void LandingFailed(std::size_t record, const std::string& from, const std::string& err);

  OperatorServices& ops_;
  const SetupEntry& sender_;
  const SetupEntry& recipient_;
  const Execution execution_;
  CompareResult result_;
  std::size_t record_ = 0;
  std::size_t first_failed_record_ = SIZE_MAX;
  unsigned staged_ = 0;  // staged and not failed since
  // What each sender record's staged copy was reported as; one byte a record.
  enum StagedAs : std::uint8_t { kNotStaged, kStagedCreate, kStagedOverwrite };
  std::vector<StagedAs> staged_actions_;
  platform::FileCopier copier_;
  platform::ReplaceKeeper* keeper_ = nullptr;

  void Carry(std::string_view relative, Retry retry, const RunEvent& done);
  void ReportCarried(const std::vector<CopyCarrier::Outcome>& outcomes);
  CopyCarrier* carrier_ = nullptr;
  /// The relative paths of the carried copies whose outcome is to come.
  std::map<std::uint64_t, std::string> carried_;
};
