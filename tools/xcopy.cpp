// xcopy /V /E /H /R /-Y "SOURCE/*.*" "TARGET/*.*"  (also started as xcopy32)
//
// Copies SOURCE's whole tree into TARGET: empty directories too (/E), names
// beginning with a dot too (/H), over read-only targets (/R), each file
// replaced atomically with its last-write time and permission bits, then read
// back against its source (/V). /-Y asks before an existing file is
// overwritten; with no terminal to ask, the answer is No and the file stays.
// Links to directories are not followed, a link to a file copies what it
// points to; FIFOs, sockets, devices and the staged copies of an interrupted
// run are skipped. Each entry left out but a staged copy gets a line on
// standard error: "xcopy: left out 'PATH': a link to a directory".
// /IGNORE:FILE and /IGNORE-PATTERN:PATTERN (ours, anywhere on the line) leave
// out what a run's pattern files leave out, each entry named the same way.
//
// Both trees are walked through held directories, reached from the roots'
// descriptors: a directory swapped for a link during the run is refused and
// reported, never written or read through. The files go through the batched
// copier, durable once per batch. SIGINT, SIGTERM and SIGHUP stop it before
// the next copy; staged copies that have not landed are removed.
//
// Exit status 0 when everything was copied, 4 for a wrong command line or a
// copy that cannot start, 5 when any file or directory failed, 128 + the
// signal's number when a signal stopped it.

#include "tools/xcopy.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/path.h"
#include "tools/stop_signals.h"
#include "tools/tool_exclusions.h"
#include "tools/tool_text.h"
#include "tools/tree_copy.h"

namespace tools {
namespace {

constexpr std::string_view kAll = "/*.*";
constexpr const char* kSwitches[] = {"/V", "/E", "/H", "/R", "/-Y"};
constexpr int kArgumentCount = 1 + 5 + 2;

constexpr int kUsageError = 4;
constexpr int kCopyError = 5;

constexpr ToolText kStopped = {
    "%s: durch %s abgebrochen: %lu Datei(en) kopiert, %lu vorbereitete Kopie(n) entfernt, der Rest "
    "von %s wurde nicht kopiert.\n",
    "%s: stopped by %s: %lu File(s) copied, %lu staged copies removed, the rest of %s was not "
    "copied.\n"};

// "DIR/*.*" names the files of DIR; "/*.*" alone those of the root.
bool ArgumentDirectory(std::string_view argument, std::string* directory) {
  if (argument.size() < kAll.size() || argument.substr(argument.size() - kAll.size()) != kAll) {
    return false;
  }
  std::string_view named = argument.substr(0, argument.size() - kAll.size());
  *directory = named.empty() ? std::string(1, platform::kPathSeparator) : std::string(named);
  return true;
}

// A target inside the source (or the source itself) would receive the copy
// while it is being read, again and again.
bool IsCyclic(const std::string& source, const std::string& target) {
  switch (platform::RelateDirectories(source, target)) {
    case platform::DirectoryRelation::kUnrelated:
    case platform::DirectoryRelation::kFirstInside:
      return false;
    case platform::DirectoryRelation::kSame:
    case platform::DirectoryRelation::kSecondInside:
      return true;
  }
  return true;
}

int Usage(const char* program) {
  std::fprintf(stderr, "usage: %s /V /E /H /R /-Y \"SOURCE/*.*\" \"TARGET/*.*\"\n", program);
  return kUsageError;
}

}  // namespace

int RunXcopy(int argc, char** argv, TreeWatch& watch, OverwriteQuestion& question) {
  std::string program_name = argc > 0 ? std::string(platform::LastName(argv[0])) : "xcopy";
  const char* program = program_name.c_str();
  ToolRules exclusions;
  std::string unread;
  if (!TakeExclusionSwitches(&argc, argv, &exclusions, &unread)) {
    std::fprintf(stderr, "%s: %s\n", program, unread.c_str());
    return kUsageError;
  }
  if (argc != kArgumentCount) return Usage(program);
  for (int i = 0; i < 5; ++i) {
    if (std::string_view(argv[1 + i]) != kSwitches[i]) return Usage(program);
  }
  std::string source;
  std::string target;
  if (!ArgumentDirectory(argv[6], &source) || !ArgumentDirectory(argv[7], &target))
    return Usage(program);
  CatchStopSignals();
  platform::StopWhenParentEnds();

  if (!platform::IsDirectory(source)) {
    std::fprintf(stderr, "%s: %s: not a directory\n", program, source.c_str());
    return kUsageError;
  }
  bool made_target = false;
  if (platform::IsExistingNonDirectory(target)) {
    std::fprintf(stderr, "%s: %s: not a directory\n", program, target.c_str());
    return kUsageError;
  }
  if (!platform::IsDirectory(target)) {
    std::string err;
    if (!platform::MakeDirectory(target, &err)) {
      std::fprintf(stderr, "%s: %s\n", program, err.c_str());
      return kUsageError;
    }
    made_target = true;
  }
  if (IsCyclic(source, target)) {
    if (made_target) platform::RemoveDirectory(target);
    std::fprintf(stderr, "%s: Cannot perform a cyclic copy\n", program);
    return kUsageError;
  }

  TreeCopyResult copy = CopyTree(program, source, target, watch, question, &exclusions);
  if (!copy.started) return kUsageError;
  if (int signal = StopSignal(); signal != 0) {
    std::fprintf(stderr, kStopped.Get(), program, StopSignalName(signal), copy.copied, copy.removed,
                 source.c_str());
    return StoppedStatus(signal);
  }
  std::printf("%lu File(s) copied\n", copy.copied);
  return copy.failed == 0 ? 0 : kCopyError;
}

}  // namespace tools
