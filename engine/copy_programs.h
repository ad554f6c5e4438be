// The runs that hand the work to the external programs: delete-and-copy-all
// (deltree, then xcopy32) and the copy-all offer into an empty recipient (xcopy).
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exclusions.h"
#include "engine/kept_versions.h"
#include "engine/operator_services.h"
#include "engine/setup_table.h"

/// What a run waiting for a helper program is told while it runs.
class ProgramWatch {
 public:
  virtual ~ProgramWatch() = default;
  /// One result record the program wrote back: a run line
  /// (engine/run_line.h) without sides, a directory's path ending in "/".
  virtual void Record(std::string_view line) = 0;
  /// Asked a few times a second and after each batch of records; true once
  /// the program is to be stopped.
  virtual bool StopRequested() = 0;
  /// Called a few times a second while the program runs.
  virtual void StillRunning() = 0;
};

/// Starts the external delete and copy programs; the tests put a recorder in
/// its place.
class ProgramRunner {
 public:
  virtual ~ProgramRunner() = default;
  /// Starts `program` (a bare name such as "xcopy32") with `arguments`;
  /// false when it could not be started. With `wait`, `exit_status` gets its
  /// exit code.
  virtual bool Start(const std::string& program, const std::vector<std::string>& arguments,
                     bool wait, int* exit_status) = 0;
  /// Runs `program` to its end, telling `watch` each record it writes back
  /// and stopping it (its whole process group) once `watch` asks for a stop;
  /// `exit_status` gets its exit code, -1 when a signal ended it. A runner
  /// that takes no records starts it as Start does with `wait`.
  virtual bool Run(const std::string& program, const std::vector<std::string>& arguments,
                   ProgramWatch& watch, int* exit_status) {
    (void)watch;
    return Start(program, arguments, true, exit_status);
  }
};

/// Finds the programs beside the running program or on the search path and
/// starts them hidden, without a shell; Run gives them a pipe for their
/// records (platform::ReportingProgram).
class SystemProgramRunner : public ProgramRunner {
 public:
  bool Start(const std::string& program, const std::vector<std::string>& arguments, bool wait,
             int* exit_status) override;
  bool Run(const std::string& program, const std::vector<std::string>& arguments,
           ProgramWatch& watch, int* exit_status) override;
};

inline constexpr TextPair kNothingToCopy = {"Vom Absender sind 0 Dateien zu kopieren! Ende.",
                                            "0 files to copy from sender! Exit."};

/// How a copy program's part of a run ended.
enum class ProgramsOutcome {
  kRefused,    ///< a check refused the run; its message is shown
  kCancelled,  ///< the operator said Cancel to the question
  kStopped,    ///< a stop was asked for before the next program started
  kFinished,   ///< every program started, and the delete program ended well
  kFailures,   ///< a program could not be started or the delete program failed
};

/// What became of the programs, for the closing message; what they copied
/// is counted in the run's tally, from their records.
struct ProgramsTally {
  bool deletion_ran = false;    ///< the delete program was started
  bool copy_ran = false;        ///< a copy program was started and waited for
  unsigned removed = 0;         ///< entries of the recipient removed, directories too
  bool program_failed = false;  ///< a copy program waited for did not end well
};

/// What a copy program run works on; a dry run reports and starts nothing.
struct CopyPrograms {
  OperatorServices& ops;
  ProgramRunner& runner;
  const SetupEntry& sender;
  const SetupEntry& recipient;
  Execution execution;
  ProgramsTally* tally;
  /// The run's rules, and the switches that hand them to the programs.
  const Exclusions* exclusions = nullptr;
  std::vector<std::string> exclusion_switches = {};
  /// The recipient's kept versions; when on, what the deletion would remove
  /// is moved there first.
  KeptVersions* versions = nullptr;

  /// Empties the recipient and copies every sender file into it, after the
  /// operator's OK; refuses related directories and an empty sender.
  ProgramsOutcome DeleteAndCopyAll() const;
  /// Offers to copy every sender file into a recipient that holds none.
  ProgramsOutcome OfferCopyAll() const;
  /// Runs the delete program on the recipient and reports each file it
  /// removed; false when it failed.
  bool EmptyRecipient() const;
  /// A preview's deletions: each file of the recipient but its own.
  void ReportDeletions() const;
  /// Whether the walks that tell what the programs do pass `relative` over.
  bool PassedOver(std::string_view relative) const;
  /// PassedOver, naming the entry a rule leaves out (the file or its topmost
  /// directory) once, as the program would name it; `named` holds those named.
  bool NamedPassedOver(std::string_view relative, std::set<std::string>* named) const;

 private:
  bool dry() const { return execution == Execution::kDryRun; }
  /// Whether a file failed to copy since the tally held `failed_before`.
  bool CopiesFailedSince(unsigned failed_before) const {
    return ops.tally().failed_copies() > failed_before || tally->program_failed;
  }
  /// A run-wide question; a dry run takes OK, as it goes on to show what follows.
  bool Confirm(const TextPair& text) const;
  void ReportCopyAll(bool recipient_emptied) const;
  bool StartCopy(const char* program) const;
  void ReportEnd(const char* program, int exit_status) const;
  void ReportFailure(FailedOperation operation, std::string_view path,
                     std::string_view reason) const;
  std::vector<std::string> CopyArguments() const;
  std::vector<std::string> DeleteArguments() const;
};

/// The copy-all offer's question.
const TextPair& CopyAllQuestion();
/// Delete-and-copy-all's question, and its closing message.
const TextPair& DeleteAndCopyQuestion();
const TextPair& DeleteAndCopyDone();
