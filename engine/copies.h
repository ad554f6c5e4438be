// The carrying out of a comparison's copies, behind one interface: the pass
// decides, an implementation copies (or, in a preview, tells what it would).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "engine/run_report.h"
#include "engine/setup_table.h"

/// One copy the comparison decided on: the sender's file `relative` over or
/// beside the recipient's, made for the sender record `record`.
struct PlannedCopy {
  enum class Retry { kNo, kYes };

  /// The pass's order: the number of the sender record.
  std::size_t record = 0;
  /// Below both entries' directories.
  std::string_view relative;
  /// kYes: a failed first copy makes the missing directories and copies once
  /// more.
  Retry retry = Retry::kNo;
  /// The kCreate or kOverwrite, with both sides, told once the copy is done.
  RunEvent done{RunAction::kCreate, {}, {}, {}, {}};
};

/// A planned copy's report, kept in strings of its own until the copy ends:
/// the views it was planned with point into catalog records long gone by then.
class KeptReport {
 public:
  explicit KeptReport(const PlannedCopy& copy);
  /// The `done` event, its views into this.
  RunEvent done() const;
  std::string_view relative() const { return Text(0); }

 private:
  /// The relative path, the reason, both sides' date, time and size, and
  /// the path copied from, one after the other in `texts_`: one allocation
  /// a copy in flight, not nine.
  static constexpr std::size_t kTexts = 9;

  std::string_view Text(std::size_t i) const;

  RunAction action_;
  std::uint16_t ends_[kTexts];
  std::string texts_;
};

/// The first failed copy of a pass, by record order: copies end out of
/// record order, the closing message names the earliest record's.
class FirstFailure {
 public:
  void Note(std::size_t record, std::string source) {
    if (record >= record_) return;
    record_ = record;
    source_ = std::move(source);
  }
  /// The earlier of the two.
  void Note(const FirstFailure& other) {
    if (other.record_ != SIZE_MAX) Note(other.record_, other.source_);
  }
  /// As a source path; empty when no copy failed.
  const std::string& source() const { return source_; }

 private:
  std::size_t record_ = SIZE_MAX;
  std::string source_;
};

/// Carries out the copies of one pass. Each copy's outcome (its `done`
/// event, or a kFail with the reason in the system's words) is reported
/// through the run's services, which count it in the run's tally: on the
/// pass's thread, at once or later, in the order the copies end, and only
/// once the copy has landed. Nothing is written through a link inside the
/// recipient's tree, nor read through one inside the sender's. A copier to
/// another machine is one more implementation: it gets the same planned
/// copies and tells their outcomes back on the pass's thread.
class Copies {
 public:
  virtual ~Copies() = default;

  /// Takes on `copy`; its views need not outlive the call.
  virtual void Copy(const PlannedCopy& copy) = 0;
  /// Ends the copies still under way: every outcome is reported after it.
  virtual FirstFailure Finish() = 0;
  /// Whether the operator is asked about each file before its copy; a
  /// preview asks nothing and takes the answer each question's tip suggests.
  virtual bool AsksOperator() const { return true; }
};

/// Whether `relative` may be copied between the two entries at all: its
/// paths fit a catalog record and it stays below the entries' directories;
/// `err` says why not.
bool MayCopy(const SetupEntry& sender, const SetupEntry& recipient, std::string_view relative,
             std::string* err);
