// The checks a run makes before it writes anything: the two list selections,
// the entries' paths, their guard files, and how the two directories relate.
#pragma once

#include "engine/operator_services.h"
#include "engine/setup_table.h"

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

/// Reads the two list selections into `chosen` and checks both entries
/// (CheckEntries) and that they name two directories.
EntryCheck ChooseEntries(const SetupTable& table, OperatorServices& ops, ChosenEntries* chosen);

/// -1 a Path is missing; 1 a guard file exists (the dialog is closed);
/// 0 both entries may be used.
int CheckEntries(const SetupTable& table, OperatorServices& ops, int sender_index,
                 int recipient_index);

/// Shows why the recipient may not be emptied and filled from the sender
/// when the two are one directory or one lies inside the other; false when
/// they are unrelated.
bool RefuseRelatedDirectories(OperatorServices& ops, const SetupEntry& sender,
                              const SetupEntry& recipient);
