// The seam through which tests make a file copy misbehave or change a tree
// at a chosen moment of it.
#pragma once

#include <climits>
#include <string>

namespace platform {

/// Where tests step into the file copy to make it misbehave on purpose, or
/// to change a tree at a chosen moment. A copier calls the hooks it was
/// given at each of these points; the shipped programs give none.
class CopyHooks {
 public:
  virtual ~CopyHooks() = default;

  /// How many bytes a copy may still write once `written` bytes of its data
  /// have reached its temporary file; at 0 the copy fails as a failed write
  /// would. A hook may also never return, to stand for a process that stops.
  virtual long long DataAllowance(long long written) {
    (void)written;
    return LLONG_MAX;
  }
  /// False: copies use plain read and write, never the kernel's
  /// copy_file_range.
  virtual bool UseFastPath() { return true; }
  /// Called before the commit renames a staged file over the target `name`
  /// (its last path component) as the `renamed`th rename of its batch;
  /// true makes that rename fail as a failed rename would.
  virtual bool FailRename(const std::string& name, long renamed) {
    (void)name;
    (void)renamed;
    return false;
  }
  /// The error a file system that refuses the target's name `name` would
  /// give its rename (ENOENT on exFAT, EINVAL on FAT); 0: the name is taken.
  virtual int RefusedName(const std::string& name) {
    (void)name;
    return 0;
  }
  /// Called once a directory to be written into has been reached and held,
  /// before anything is written there; `shown` is its path as reported.
  virtual void Reached(const std::string& shown) { (void)shown; }
  /// Called before a directory to be written into is listed for the staged
  /// files an interrupted run left there.
  virtual void LeftoversSought(const std::string& shown) { (void)shown; }
  /// Called once a source file's directory has been reached and held,
  /// before the file is opened there.
  virtual void SourceReached(const std::string& shown) { (void)shown; }
  /// Called once the data of the source `from` is in its staged copy,
  /// open for reading and writing as `copy`, before anything looks at it:
  /// a hook that writes there stands for a copy whose bytes went wrong.
  virtual void DataWritten(const std::string& from, int copy) {
    (void)from;
    (void)copy;
  }
  /// Called once the data of the source `from` has been copied for the
  /// `attempt`th time (from 1), before the source is looked at for a change.
  virtual void SourceCopied(const std::string& from, int attempt) {
    (void)from;
    (void)attempt;
  }
};

/// Hooks that change nothing: what the shipped programs copy with.
CopyHooks& NoCopyHooks();

}  // namespace platform
