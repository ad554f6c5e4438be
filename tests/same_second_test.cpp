// A source changed in the second of its copy: the records, which keep whole
// seconds, call the pair equal, and the next run must still repair it.

#include "engine/same_second.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "engine/catalog.h"
#include "engine/catalog_compare.h"
#include "engine/local_copies.h"
#include "engine/run_line.h"
#include "platform/copy_hooks.h"
#include "platform/file_system.h"
#include "tests/support/scripted_operator.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kSecond = 1000000000;

/// A nanosecond count in the same second as `ns` and never equal to it.
long OtherNanoseconds(long ns) { return ns == 123456789 ? 987654321 : 123456789; }

struct timespec ModificationOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
  return st.st_mtim;
}

/// Writes `content` over the start of `path` where it stands and gives it
/// the last-write time `mtime`.
void OverwriteInPlace(const std::string& path, const std::string& content, struct timespec mtime) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(static_cast<ssize_t>(content.size()), pwrite(fd, content.data(), content.size(), 0));
  struct timespec times[2] = {{0, UTIME_OMIT}, mtime};
  ASSERT_EQ(0, futimens(fd, times));
  close(fd);
}

/// Puts a new file with `content` and the last-write time `mtime` in the
/// place of `path`, as an editor saves.
void Replace(const std::string& path, const std::string& content, struct timespec mtime) {
  std::string fresh = path + ".new";
  WriteFile(fresh, content);
  struct timespec times[2] = {{0, UTIME_OMIT}, mtime};
  ASSERT_EQ(0, utimensat(AT_FDCWD, fresh.c_str(), times, 0));
  ASSERT_EQ(0, rename(fresh.c_str(), path.c_str()));
}

/// Calls `change` once, as the commit is about to rename the staged copy of
/// `name` over its target: the copy has been read and checked, and lands.
class ChangeBeforeLanding : public platform::CopyHooks {
 public:
  ChangeBeforeLanding(std::string name, std::function<void()> change)
      : name_(std::move(name)), change_(std::move(change)) {}
  bool FailRename(const std::string& name, long) override {
    if (name == name_ && change_) {
      change_();
      change_ = nullptr;
    }
    return false;
  }

 private:
  std::string name_;
  std::function<void()> change_;
};

/// Work and Stick, and whole passes over them: both catalogs written by the
/// scans, then compared, quiet, in the DateTime mode.
class SameSecondWorld {
 public:
  SameSecondWorld() {
    fs::create_directories(Work(""));
    fs::create_directories(Stick(""));
    WriteFile(Stick("other.txt"), "the recipient's own");
    table_.entries[0].Name.Assign("Work");
    table_.entries[0].Path.Assign(Work(""));
    table_.entries[1].Name.Assign("Stick");
    table_.entries[1].Path.Assign(Stick(""));
    table_.Count = 2;
  }

  std::string Work(const std::string& relative) const {
    return relative.empty() ? tmp_.Join("work") : tmp_.Join("work/" + relative);
  }
  std::string Stick(const std::string& relative) const {
    return relative.empty() ? tmp_.Join("stick") : tmp_.Join("stick/" + relative);
  }

  CompareResult Pass(platform::CopyHooks& hooks = platform::NoCopyHooks()) {
    ops_ = ScriptedOperator();
    ops_.SetMode(SyncMode::kDateTime);
    ops_.checked[kQuietBox] = true;
    std::string sender_catalog = tmp_.Join("liste1.txt");
    std::string recipient_catalog = tmp_.Join("liste2.txt");
    CatalogGaps sender_gaps;
    CatalogGaps recipient_gaps;
    EXPECT_GT(BuildCatalog(ops_, sender_catalog.c_str(), (Work("") + "/*").c_str(), &sender_gaps),
              0u);
    EXPECT_GT(
        BuildCatalog(ops_, recipient_catalog.c_str(), (Stick("") + "/*").c_str(), &recipient_gaps),
        0u);
    platform::CopierSettings settings = RunCopierSettings();
    settings.hooks = &hooks;
    LocalCopies copies(ops_, table_.entries[0], table_.entries[1], std::move(settings));
    return CompareCatalogs(table_, ops_, sender_catalog.c_str(), 0, recipient_catalog.c_str(), 1,
                           copies, {&sender_gaps, &recipient_gaps});
  }

  /// The action and reason the last pass reported for `relative`.
  std::string ActionOf(const std::string& relative) const {
    for (const EventRecord& event : ops_.events)
      if (event.path == relative) return std::string(ActionWord(event.action)) + " " + event.reason;
    return "none";
  }

 private:
  ScopedTempDir tmp_;
  SetupTable table_;
  ScriptedOperator ops_;
};

// The source changes after its copy was read and checked, before it lands,
// in the same second and at the same size: the copy lands stale, its
// records equal the source's, and the next run must copy again.
TEST(SameSecond, ASourceChangedInItsCopysSecondIsCopiedAgainByTheNextRun) {
  struct Case {
    const char* what;
    void (*change)(const std::string&, const std::string&, struct timespec);
  };
  const Case cases[] = {
      {"overwritten in place", OverwriteInPlace},
      {"replaced by a new file", Replace},
  };
  for (const Case& c : cases) {
    SameSecondWorld t;
    WriteFile(t.Work("doc.txt"), "first version");
    ChangeBeforeLanding hooks("doc.txt", [&] {
      struct timespec read = ModificationOf(t.Work("doc.txt"));
      c.change(t.Work("doc.txt"), "later version", {read.tv_sec, OtherNanoseconds(read.tv_nsec)});
    });
    CompareResult first = t.Pass(hooks);
    EXPECT_EQ(1u, first.copied) << c.what;
    ASSERT_EQ("first version", ReadFile(t.Stick("doc.txt"))) << c.what << ": the stale copy";
    ASSERT_EQ("later version", ReadFile(t.Work("doc.txt"))) << c.what;

    CompareResult second = t.Pass();
    EXPECT_EQ(1u, second.copied) << c.what;
    EXPECT_EQ("later version", ReadFile(t.Stick("doc.txt"))) << c.what;
    EXPECT_EQ("overwrite ", t.ActionOf("doc.txt")) << c.what;

    CompareResult third = t.Pass();
    EXPECT_EQ(0u, third.copied) << c.what << ": repaired once, then equal";
    EXPECT_EQ("keep equal", t.ActionOf("doc.txt")) << c.what;
  }
}

// A copy landed in its source's second that nothing changed since is kept,
// and its bytes are not read to tell: a change that neither the size nor the
// nanoseconds show (made here on purpose) stays unseen, as it did before.
TEST(SameSecond, APairEqualInEverythingIsKeptWithoutReadingIt) {
  SameSecondWorld t;
  WriteFile(t.Work("doc.txt"), "first version");
  EXPECT_EQ(1u, t.Pass().copied);
  struct timespec copied = ModificationOf(t.Stick("doc.txt"));
  ASSERT_EQ(copied.tv_nsec, ModificationOf(t.Work("doc.txt")).tv_nsec)
      << "the copy has its source's full last-write time";
  OverwriteInPlace(t.Work("doc.txt"), "unseen change", copied);

  EXPECT_EQ(0u, t.Pass().copied);
  EXPECT_EQ("keep equal", t.ActionOf("doc.txt"));
  EXPECT_EQ("first version", ReadFile(t.Stick("doc.txt")));
}

// A recipient that keeps no nanoseconds (FAT, some network file systems):
// the bytes of a pair noted as landed in its second decide.
TEST(SameSecond, WhereTheRecipientKeepsNoNanosecondsTheBytesDecide) {
  struct Case {
    const char* what;
    const char* sender_after;
    const char* action;
  };
  const Case cases[] = {
      {"bytes changed", "later version", "overwrite "},
      {"bytes alike", "first version", "keep equal"},
  };
  for (const Case& c : cases) {
    SameSecondWorld t;
    WriteFile(t.Work("doc.txt"), "first version");
    EXPECT_EQ(1u, t.Pass().copied) << c.what;
    struct timespec read = ModificationOf(t.Work("doc.txt"));
    if (read.tv_nsec == 0) read.tv_nsec = 1;
    OverwriteInPlace(t.Work("doc.txt"), c.sender_after, read);
    // What such a file system keeps of the copy's time.
    struct timespec whole[2] = {{0, UTIME_OMIT}, {read.tv_sec, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, t.Stick("doc.txt").c_str(), whole, 0));

    t.Pass();
    EXPECT_EQ(c.action, t.ActionOf("doc.txt")) << c.what;
    EXPECT_EQ(c.sender_after, ReadFile(t.Stick("doc.txt"))) << c.what;
  }
}

platform::EntryStatus Status(std::uint64_t size, std::int64_t seconds, long nanoseconds) {
  platform::EntryStatus status;
  status.kind = platform::EntryKind::kFile;
  status.size = size;
  status.modification = {seconds, nanoseconds};
  return status;
}

TEST(SameSecond, JudgeSecondLook) {
  using platform::TimeResolution;
  struct Case {
    const char* what;
    platform::EntryStatus sender;
    platform::EntryStatus recipient;
    TimeResolution resolution;
    SecondLook look;
  };
  const Case cases[] = {
      {"equal in everything", Status(5, 100, 7), Status(5, 100, 7), TimeResolution::kExact,
       SecondLook::kSame},
      {"both without nanoseconds", Status(5, 100, 0), Status(5, 100, 0), TimeResolution::kExact,
       SecondLook::kSame},
      {"another size", Status(5, 100, 7), Status(6, 100, 7), TimeResolution::kExact,
       SecondLook::kDiffer},
      {"later nanoseconds", Status(5, 100, 9), Status(5, 100, 7), TimeResolution::kExact,
       SecondLook::kDiffer},
      {"earlier nanoseconds", Status(5, 100, 3), Status(5, 100, 7), TimeResolution::kExact,
       SecondLook::kDiffer},
      {"the recipient dropped them", Status(5, 100, 7), Status(5, 100, 0), TimeResolution::kExact,
       SecondLook::kReadContent},
      {"times to 2 s", Status(5, 101, 7), Status(5, 100, 0), TimeResolution::kTwoSeconds,
       SecondLook::kReadContent},
      {"times to 2 s, another size", Status(5, 101, 7), Status(4, 100, 0),
       TimeResolution::kTwoSeconds, SecondLook::kDiffer},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.look, JudgeSecondLook(c.sender, c.recipient, c.resolution)) << c.what;
}

TEST(SameSecond, OnlyAFileWhoseInodeChangedSoonAfterItsLastWriteIsNoted) {
  struct Case {
    std::int64_t lag;
    bool noted;
  };
  const Case cases[] = {
      {-1, false},  // changed before its last write, or long after
      {0, false},   // written where it stands
      {1, true},
      {kSecond / 2, true},
      {(kLandingWindowSeconds + 1) * kSecond, true},
      {(kLandingWindowSeconds + 1) * kSecond + 1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.noted, MayHaveLandedInItsSecond(c.lag)) << c.lag;
}

}  // namespace
