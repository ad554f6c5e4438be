// The table of setup.def's entries, its reader and the name look-up.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/fixed_string.h"
#include "engine/operator_services.h"

// setup.def names the directories that can take part, one line an entry:
//   name=path;note
// '=' switches to the path, ';' to the note, wherever they stand; spaces are
// dropped from the name only. Names beginning with "ex" in any case are guard
// entries: their path names a file whose existence forbids a run with the
// entry "Ex<name>" belongs to.

inline constexpr int MaxSetupEntries = 20;
inline constexpr char kSetupFileName[] = "setup.def";

/// How the reader had to change an entry's path text to fit the table: such
/// a Path names another place than the line did, and no run may use it.
enum class PathDamage {
  kNone,
  kTooLong,     ///< more than 259 characters: the rest was dropped
  kMarkerLost,  ///< an '=' or ';' inside the path text was taken as a marker
  kNulByte,     ///< a NUL byte ended the path text
};

struct SetupEntry {
  FixedString<80> Name;
  FixedString<260> Path;
  FixedString<80> Note;  ///< empty for a listed entry
  /// The first damage met while reading Path; the fields hold what was read.
  PathDamage damage = PathDamage::kNone;
};

struct SetupTable {
  SetupEntry entries[MaxSetupEntries];
  std::int32_t Count = 0;
};

/// An entry's Path followed by a separator and "*": what the scanner is given.
using EntryPattern = FixedString<262>;

enum class ReadResult { kOpened, kNotOpened };

/// Called with the Name of each listed entry, in file order.
using ListedNameSink = std::function<void(const char* name)>;

/// Where the program looks for setup.def (see platform::LocateByBareName);
/// the bare name when it is nowhere, so that opening it fails.
std::string LocateSetupFile();

/// Reads the setup file at `path` into `table` (emptied first); shows its
/// messages through `ops`.
ReadResult ReadSetupFile(SetupTable& table, OperatorServices& ops, const ListedNameSink& sink,
                         const std::string& path);

/// A Name beginning with EX in any letter case.
bool IsGuardEntry(const SetupEntry& entry);

/// The first entry whose Name equals `text` exactly; false when none does.
bool FindEntryByName(const SetupTable& table, std::string_view text, int* index,
                     EntryPattern* pattern);
