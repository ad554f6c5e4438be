// Kept versions: a recipient that holds a versions folder at its root has
// every file a run would replace or remove moved there instead, under the
// run's time, by a rename inside its own file system.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/operator_services.h"
#include "engine/trusted_file.h"
#include "platform/copier.h"
#include "platform/held_directory.h"

/// The versions folder at a recipient's root. A scan never enters it (its
/// name begins with a dot), so a run never catalogues, copies or deletes it.
inline constexpr char kVersionsFolderName[] = ".velmar-versions";
/// The setting file in the versions folder.
inline constexpr char kVersionsSettingsName[] = "settings";
inline constexpr unsigned kDefaultKeptRuns = 10;

// The setting file: lines of "name=value"; '#' begins a comment line, and
// lines of other names are passed over. A bad value refuses the run.
//   keep=10     how many runs' folders stay (1 to 999999); the oldest go at the end of a run
//   mirror=yes  the DateTime mode mirrors into this recipient ("no", or "on", "off", "ja", "nein")
struct VersionsSettings {
  unsigned keep_runs = kDefaultKeptRuns;  ///< at least 1
  bool mirror = false;
};

/// Parses a setting file's `text`; false with the line it cannot take in
/// `err` ("settings:2: keep=0: ..."), `settings` then as far as it got.
bool ParseVersionsSettings(std::string_view text, VersionsSettings* settings, std::string* err);
std::string VersionsSettingsText(const VersionsSettings& settings);

/// "YYYY-MM-DD HH-MM-SS" of `utc` shifted by `utc_offset`: a run's folder.
std::string RunFolderName(std::int64_t utc, std::int64_t utc_offset);

/// Whether a name is one of a run's folders: "YYYY-MM-DD HH-MM-SS", perhaps
/// with "-N" after it (N up to nine digits). Any other name is not ours and
/// is left alone.
bool IsRunFolderName(std::string_view name);

enum class VersionsState {
  kOff,      ///< no versions folder: files are replaced and removed as ever
  kOn,       ///< files are kept
  kRefused,  ///< a versions folder the run cannot use; the run must not go on
  kIgnored,  ///< another user's versions folder: as kOff, never written into
};

/// One run's folder of a versions folder and the files it holds.
struct KeptRun {
  std::string name;
  std::vector<std::string> files;  ///< relative paths, sorted
};

/// The versions of one run. Keep may be called from several threads.
class KeptVersions {
 public:
  /// Looks at the recipient root for its versions folder, by the rule for a
  /// tree's own files (engine/trusted_file.h). Another user's folder, or
  /// setting file, is ignored (`ignored()` tells whose). A folder on another
  /// file system than the root (a rename cannot reach it), one of the user's
  /// own that cannot be used and a bad setting refuse the run, with the
  /// reason in `err`.
  VersionsState Open(const std::string& recipient_root, std::int64_t run_utc,
                     std::int64_t utc_offset, std::string* err);

  bool on() const { return on_; }
  const VersionsSettings& settings() const { return settings_; }
  /// The folder or setting file of another user that Open passed over.
  const TrustedFile& ignored() const { return ignored_; }
  /// The run folders, oldest first.
  bool List(std::vector<KeptRun>* runs, std::string* err) const;

  /// Moves the file or directory `name` of `parent`, whose path below the
  /// root is `relative`, to the same path in this run's folder, making the
  /// run's folder and the directories on the way. False with the reason;
  /// the entry is then where it was.
  bool Keep(const platform::HeldDirectory& parent, std::string_view name, std::string_view relative,
            std::string* err);
  /// The same for an entry reached by its path below the root.
  bool Keep(std::string_view relative, std::string* err);

  /// Files and directories kept so far.
  unsigned kept() const;
  /// The recipient's root as given to Open, as held directories below it show it.
  const std::string& root_shown() const { return root_.shown(); }
  /// This run's folder, once something was kept in it.
  std::string run_folder() const;

  /// Removes the oldest runs' folders beyond the keep count; `removed` gets
  /// how many went.
  bool Prune(unsigned* removed, std::string* err);

 private:
  friend bool TurnVersionsOn(const std::string& root, bool mirror, std::string* err);
  friend bool TurnVersionsOff(const std::string& root, unsigned* kept_runs, std::string* err);
  bool MakeRunFolder(std::string* err);

  bool on_ = false;
  VersionsSettings settings_;
  TrustedFile ignored_;
  platform::HeldDirectory root_;
  platform::HeldDirectory folder_;
  platform::HeldDirectory run_;
  std::string run_name_;
  mutable std::mutex mutex_;
  unsigned kept_ = 0;
};

/// Keeps each file a landing copy would replace: moved into the run's
/// folder first, and told as a kVersion event.
class VersionsKeeper : public platform::ReplaceKeeper {
 public:
  VersionsKeeper(KeptVersions& versions, OperatorServices& ops) : versions_(versions), ops_(ops) {}
  bool BeforeReplace(const platform::HeldDirectory& directory, std::string_view name,
                     std::string* err) override;

 private:
  KeptVersions& versions_;
  OperatorServices& ops_;
};

/// The run folders of the recipient at `root`, oldest first; false with the
/// reason when there is no versions folder to obey or it cannot be read.
bool ListKeptVersions(const std::string& root, std::vector<KeptRun>* runs, std::string* err);

/// Makes the versions folder of the recipient at `root` with a setting file
/// of the defaults (and `mirror`); an existing folder and setting file stay,
/// though `mirror` is set in it. Another user's folder is refused.
bool TurnVersionsOn(const std::string& root, bool mirror, std::string* err);

/// Removes the versions folder of the recipient at `root` with its setting
/// file, so runs keep nothing from now on. A folder that still holds kept
/// runs stays as it is: false, `kept_runs` telling how many.
bool TurnVersionsOff(const std::string& root, unsigned* kept_runs, std::string* err);

/// Opens the versions of the recipient at `root` for a run that starts now.
/// A versions folder the run cannot use shows its message and gives false:
/// the run must not go on, since it would lose the files it replaces.
bool OpenRunVersions(OperatorServices& ops, const std::string& root, KeptVersions* versions);

/// The line that says how many files a run kept as versions, and where.
std::string KeptVersionsText(unsigned kept, const std::string& run_folder);
