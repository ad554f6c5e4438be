// The copies of a pass to or from a tree on another machine: handed to a
// carrier that streams them, each reported once the side that holds the
// recipient says it landed.
#pragma once

#include <cstddef>
#include <map>
#include <memory>

#include "engine/copies.h"
#include "engine/copy_carrier.h"
#include "engine/operator_services.h"
#include "engine/setup_table.h"

class RemoteCopies : public Copies {
 public:
  /// `asks` false for a preview, whose carrier lands nothing.
  RemoteCopies(OperatorServices& ops, const SetupEntry& sender, const SetupEntry& recipient,
               std::unique_ptr<CopyCarrier> carrier, bool asks);

  void Copy(const PlannedCopy& copy) override;
  FirstFailure Finish() override;
  bool AsksOperator() const override { return asks_; }

 private:
  void Ended(const std::vector<CopyCarrier::Outcome>& outcomes);

  OperatorServices& ops_;
  const SetupEntry& sender_;
  const SetupEntry& recipient_;
  std::unique_ptr<CopyCarrier> carrier_;
  bool asks_;
  FirstFailure first_failure_;
  std::map<std::size_t, KeptReport> handed_;
};
