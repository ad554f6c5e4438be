// The copies of a dry run: each planned copy reported at once as what the
// run would do, nothing written.
#pragma once

#include "engine/copies.h"
#include "engine/operator_services.h"
#include "engine/setup_table.h"

/// Reports each planned copy as done, or as failed where the run's copy
/// would fail on a check that needs no write; asks the operator nothing.
class PreviewCopies : public Copies {
 public:
  /// `keeps_versions`: an overwrite would first move the recipient's file
  /// into the versions folder, and says so.
  PreviewCopies(OperatorServices& ops, const SetupEntry& sender, const SetupEntry& recipient,
                bool keeps_versions)
      : ops_(ops), sender_(sender), recipient_(recipient), keeps_versions_(keeps_versions) {}

  void Copy(const PlannedCopy& copy) override;
  FirstFailure Finish() override { return first_failure_; }
  bool AsksOperator() const override { return false; }

 private:
  OperatorServices& ops_;
  const SetupEntry& sender_;
  const SetupEntry& recipient_;
  const bool keeps_versions_;
  FirstFailure first_failure_;
};
