// The scan on listing workers against the serial scan: the same catalog bytes,
// events, prompts and gauge steps on random trees; and no worker outlives it.
#include "engine/catalog_listing.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/catalog.h"
#include "engine/copy_programs.h"
#include "engine/exclusions.h"
#include "engine/synchronize.h"
#include "tests/support/scripted_operator.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Linux lists one entry per thread under /proc/self/task, the calling thread included, so a
// process without workers counts at least 1. The tests compare this figure before, during and
// after a listing.
std::size_t ThreadsOfThisProcess() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

/// A random tree of directories, files, names ending in '#', entries the
/// listing leaves out, dot directories, paths too long for a record and
/// directories too deep to be listed.
void MakeRandomTree(const std::string& root, unsigned seed) {
  // The standard fixes the number sequence of mt19937, and pick reduces it with a plain modulo
  // instead of a library-defined distribution, so one seed gives one tree. pick needs n above
  // zero.
  std::mt19937 random(seed);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // The root stays in this pool, so it is never empty, and each new directory joins it. Later
  // directories and files can therefore land at any depth.
  std::vector<std::string> directories{root};
  for (int i = 0; i < 60; ++i) {
    std::string parent = directories[pick(static_cast<int>(directories.size()))];
    // The running number keeps names apart: no two directories collide, whatever prefix or padding
    // they get, and the files below start with another letter.
    std::string name = "d" + std::to_string(i);
    if (pick(8) == 0) name = "." + name;
    if (pick(6) == 0) name += std::string(60 + pick(120), 'x');
    fs::create_directories(parent + "/" + name);
    directories.push_back(parent + "/" + name);
  }
  for (int i = 0; i < 400; ++i) {
    std::string parent = directories[pick(static_cast<int>(directories.size()))];
    std::string name = "f" + std::to_string(i);
    if (pick(5) == 0) name += "#";
    // The longest name is "f399#" plus 249 letters, 254 in all, just under the 255 bytes Linux
    // file systems commonly allow. A larger pad could make the file impossible to create.
    if (pick(10) == 0) name += std::string(100 + pick(150), 'n');
    std::string path = parent + "/" + name;
    // Four of the twelve outcomes make special entries, so about a third of the 400 are not
    // regular files.
    switch (pick(12)) {
      case 0:
        mkfifo(path.c_str(), 0600);
        break;
      case 1:
        // Nothing here ever creates an entry named "absent", so this link always dangles.
        fs::create_symlink(parent + "/absent", path);
        break;
      case 2:
        // Pointing back at the root makes a cycle: a scan that followed such links would enter the
        // same tree again.
        fs::create_directory_symlink(root, path);
        break;
      case 3:
        // The target is written only after the loop, so the link dangles until then. Scans must
        // start after this function returns.
        fs::create_symlink(directories[0] + "/top", path);  // a link to a file
        break;
      default:
        WriteFile(path, std::string(static_cast<std::size_t>(pick(50)), 'c'));
        // The time comes from the seed instead of the clock, so it doesn't depend on when the test
        // runs.
        SetMtime(path, 900000000 + pick(100000000));
    }
  }
  WriteFile(root + "/top", "top");
  // A chain deeper than a listing takes (255), and than the scan holds (511).
  std::string deep = root;
  // Each level adds 111 characters, a slash and 110 letters. Beyond the root's own length the path
  // grows by 333 at the third level and 555 at the fifth, so it passes both limits however short
  // the root is.
  for (int level = 0; level < 5; ++level) {
    deep += "/" + std::string(110, static_cast<char>('p' + level));
    fs::create_directories(deep);
    WriteFile(deep + "/in", "in");
  }
}

struct Scan {
  std::string catalog;
  unsigned count = 0;
  CatalogGaps gaps;
  ScriptedOperator ops;
};

// Runs one scan and keeps what it showed and wrote in the given Scan. Zero workers give the serial
// reference; pass a fresh Scan each time, or the operator's records of two runs would mix.
void ScanWith(const std::string& tree, const std::string& catalog, std::size_t workers,
              bool subdirectories, Scan* scan, std::size_t budget = TreeListing::kHeldBudget) {
  scan->ops.checked[kSubdirectoriesBox] = subdirectories;
  // The counter outlives a scan. Without the reset a second scan would start from the first one's
  // value and its gauge steps could not be compared.
  ProgressCounter = 0;
  TreeListing listing(tree, workers, budget);
  scan->count = BuildCatalog(scan->ops, catalog.c_str(), (tree + "/*").c_str(), &scan->gaps,
                             nullptr, &listing);
  scan->catalog = ReadFile(catalog);
}

TEST(TreeListing, WorkersGiveTheSerialScansCatalogEventsAndPrompts) {
  UseEnglish = true;
  for (unsigned seed = 1; seed <= 6; ++seed) {
    ScopedTempDir dir;
    std::string tree = dir.Join("tree");
    MakeRandomTree(tree, seed);
    for (bool subdirectories : {true, false}) {
      Scan serial;
      ScanWith(tree, dir.Join("serial"), 0, subdirectories, &serial);
      // Two scans that found nothing would agree on everything, so the reference must hold
      // something. A flat scan is sure only of "top", which lies directly in the root; hence the
      // lower floor.
      ASSERT_GT(serial.count, subdirectories ? 10u : 0u);
      // Workers with room to list far ahead, and with room for one listing.
      for (std::size_t budget : {TreeListing::kHeldBudget, std::size_t{1}}) {
        Scan parallel;
        ScanWith(tree, dir.Join("parallel"), 8, subdirectories, &parallel, budget);
        std::string what = "seed " + std::to_string(seed) + (subdirectories ? "" : " flat") +
                           " budget " + std::to_string(budget);
        EXPECT_EQ(serial.count, parallel.count) << what;
        // Comparing inside EXPECT_TRUE keeps a failure from printing two whole catalogs.
        EXPECT_TRUE(serial.catalog == parallel.catalog) << what;
        EXPECT_EQ(serial.ops.Texts(), parallel.ops.Texts()) << what;
        EXPECT_EQ(serial.ops.progress, parallel.ops.progress) << what;
        // The loop below indexes both lists by the serial size, so a difference in length must end
        // the test here, before it reads past the shorter one.
        ASSERT_EQ(serial.ops.events.size(), parallel.ops.events.size()) << what;
        for (std::size_t i = 0; i < serial.ops.events.size(); ++i) {
          EXPECT_EQ(serial.ops.events[i].action, parallel.ops.events[i].action) << what;
          EXPECT_EQ(serial.ops.events[i].path, parallel.ops.events[i].path) << what;
          EXPECT_EQ(serial.ops.events[i].reason, parallel.ops.events[i].reason) << what;
        }
        EXPECT_EQ(serial.gaps.directories, parallel.gaps.directories) << what;
        ASSERT_EQ(serial.gaps.fill_ended.size(), parallel.gaps.fill_ended.size()) << what;
        for (std::size_t i = 0; i < serial.gaps.fill_ended.size(); ++i) {
          EXPECT_EQ(serial.gaps.fill_ended[i].record, parallel.gaps.fill_ended[i].record) << what;
          EXPECT_EQ(serial.gaps.fill_ended[i].path, parallel.gaps.fill_ended[i].path) << what;
        }
        // Checking the serial results is enough, as the parallel ones were just compared with
        // them. A flat scan is exempt because it may not reach these entries.
        if (subdirectories) {
          // The tree holds every kind the scan must get right.
          EXPECT_FALSE(serial.gaps.directories.empty()) << what;
          EXPECT_FALSE(serial.gaps.fill_ended.empty()) << what;
          bool left_out = false;
          for (const EventRecord& e : serial.ops.events)
            left_out |= e.action == RunAction::kLeaveOut;
          EXPECT_TRUE(left_out) << what;
        }
      }
    }
  }
}

// Counts the children whose listing is done and still holds entries. Call it once the workers are
// idle, so that the states don't change while they are read.
std::size_t ListedChildren(const ListedDirectory& directory) {
  std::size_t listed = 0;
  for (const auto& child : directory.children)
    listed += child->state == ListedDirectory::State::kDone && !child->entries.empty();
  return listed;
}

// A scan that lags behind (the recipient's, while the sender's catalog is
// written) does not have the whole tree listed and held meanwhile.
TEST(TreeListing, WorkersListNoFurtherAheadThanTheBudget) {
  ScopedTempDir dir;
  for (int d = 0; d < 40; ++d) {
    for (int f = 0; f < 50; ++f)
      WriteFile(dir.Join("t/d" + std::to_string(d) + "/f" + std::to_string(f)), "f");
  }
  constexpr std::size_t kWorkers = 4;
  // With a budget of 1, a single listing that is held uses up all the room.
  TreeListing listing(dir.Join("t"), kWorkers, 1);
  listing.AwaitIdle();
  listing.Await(listing.root());
  ASSERT_EQ(40u, listing.root().children.size());
  EXPECT_EQ(0u, ListedChildren(listing.root())) << "the root's listing spends the budget";
  EXPECT_GT(listing.held(), 0u);

  // Forgetting gives back what the root's listing held but keeps its child nodes, which are
  // counted again below. That frees the workers to go on.
  listing.root().Forget();
  listing.AwaitIdle();
  std::size_t listed = ListedChildren(listing.root());
  EXPECT_GE(listed, 1u) << "a forgotten listing makes room";
  // Several workers can find the budget empty at the same moment, before any of their listings is
  // charged to it. So the bound is 4 here, not 1.
  EXPECT_LE(listed, kWorkers) << "each worker begins at most one listing on an empty budget";
}

// What the scan passes by (an excluded directory) is never listed, or
// forgotten once it is: the budget is all given back at the end.
TEST(TreeListing, AnExcludedSubtreeGivesItsListingsBack) {
  ScopedTempDir dir;
  for (int d = 0; d < 30; ++d) {
    WriteFile(dir.Join("t/cache/d" + std::to_string(d) + "/e/f"), "f");
    WriteFile(dir.Join("t/src/d" + std::to_string(d) + "/f"), "f");
  }
  Exclusions exclusions;
  // The pattern is handed over directly; no ignore file is written in the tree.
  exclusions.AddLines("cache/\n", "t/.velmarignore");
  ScriptedOperator ops;
  ops.checked[kSubdirectoriesBox] = true;
  TreeListing listing(dir.Join("t"), 4);
  unsigned count = BuildCatalog(ops, dir.Join("catalog").c_str(), dir.Join("t/*").c_str(), nullptr,
                                &exclusions, &listing);
  // One file in each of the 30 directories under src; the 30 under cache must not count.
  EXPECT_EQ(30u, count);
  // A worker may still be finishing a listing when the scan returns, so the held amount is read
  // only after all have settled.
  listing.AwaitIdle();
  EXPECT_EQ(0u, listing.held());
}

// Counts the threads of the process at every gauge step.
class ThreadCountingOperator : public ScriptedOperator {
 public:
  // The peak is sampled only at gauge steps, so workers that live and die between two steps go
  // unseen.
  std::size_t most_threads = 0;

 protected:
  void ShowProgress(int value) override {
    most_threads = std::max(most_threads, ThreadsOfThisProcess());
    // Passing the step on keeps the base's progress list filled, which the test measures at its
    // end.
    ScriptedOperator::ShowProgress(value);
  }
};

// Refuses every start, so no outside program runs during the test, and leaves the int untouched.
class NoPrograms : public ProgramRunner {
 public:
  bool Start(const std::string&, const std::vector<std::string>&, bool, int*) override {
    return false;
  }
};

TEST(TreeListing, ARunStoppedMidScanLeavesNoCatalogAndNoWorker) {
  UseEnglish = true;
  ScopedTempDir dir;
  std::string temp = dir.Join("temp");
  fs::create_directories(temp);
  // Must be set before Synchronize runs, since the test looks for the two catalogs in this
  // directory. The setting holds for the whole process and is removed at the end.
  setenv("TEMP", temp.c_str(), 1);
  for (int d = 0; d < 200; ++d) {
    WriteFile(dir.Join("work/d" + std::to_string(d) + "/f"), "f");
    WriteFile(dir.Join("stick/d" + std::to_string(d) + "/f"), "f");
  }
  SetupTable table;
  table.entries[0].Name.Assign("Work");
  table.entries[0].Path.Assign(dir.Join("work"));
  table.entries[1].Name.Assign("Stick");
  table.entries[1].Path.Assign(dir.Join("stick"));
  table.Count = 2;
  // Taken before the run creates any workers, so that both later comparisons have a clean base.
  std::size_t before = ThreadsOfThisProcess();
  ThreadCountingOperator ops;
  ops.checked[kQuietBox] = true;
  ops.SetItems({"Stick", "Work"});
  ops.Select("Work", "Stick");
  ops.stop_after_prompts = 0;  // a stop asked for from the start
  NoPrograms runner;

  SyncOutcome outcome = Synchronize(table, ops, runner);
  EXPECT_NE(SyncOutcome::kFinished, outcome);
  EXPECT_GT(ops.most_threads, before) << "the scan ran on workers";
  EXPECT_EQ(before, ThreadsOfThisProcess()) << "every worker has ended";
  EXPECT_FALSE(Exists(temp + "/liste1.txt"));
  EXPECT_FALSE(Exists(temp + "/liste2.txt"));
  EXPECT_LT(ops.progress.size(), 50u) << "the scan ended at the first directory";
  unsetenv("TEMP");
}

TEST(TreeListing, AListingGivenUpEarlyEndsItsWorkers) {
  ScopedTempDir dir;
  for (int d = 0; d < 300; ++d) WriteFile(dir.Join("t/d" + std::to_string(d) + "/e/f"), "f");
  // 300 directories, each with a subdirectory, leave 600 listings below the root, so work is
  // likely still pending when the block ends.
  std::size_t before = ThreadsOfThisProcess();
  {
    TreeListing listing(dir.Join("t"), 4);
    // The constructor has started all its workers by the time it returns.
    EXPECT_EQ(before + 4, ThreadsOfThisProcess());
    listing.Await(listing.root());
    EXPECT_TRUE(listing.root().listed);
    EXPECT_EQ(300u, listing.root().children.size());
  }
  // The block's end destroyed the listing. The equality holds only if its destructor waits for the
  // workers instead of merely telling them to stop.
  EXPECT_EQ(before, ThreadsOfThisProcess());
}

}  // namespace

// Counted, the catalog stays empty, and everything else is as written: the
// count, the events, the prompts, the gauge steps and what the scan noted.
TEST(TreeListing, ACountedCatalogShowsAllAWrittenOneShowsAndHoldsNoRecord) {
  UseEnglish = true;
  for (unsigned seed = 11; seed <= 13; ++seed) {
    ScopedTempDir dir;
    std::string tree = dir.Join("tree");
    MakeRandomTree(tree, seed);
    std::string what = "seed " + std::to_string(seed);
    Scan written;
    ScanWith(tree, dir.Join("written"), 4, true, &written);
    Scan counted;
    // CountCatalog is called without ScanWith, so the counter has to be reset here.
    ProgressCounter = 0;
    // Old content shows that counting empties the file; with no file beforehand, a count that
    // never touched it could not be told apart.
    WriteFile(dir.Join("counted"), "an older catalog");
    counted.count = CountCatalog(counted.ops, dir.Join("counted").c_str(), (tree + "/*").c_str(),
                                 &counted.gaps);
    ASSERT_GT(written.count, 10u) << what;
    EXPECT_EQ(written.count, counted.count) << what;
    EXPECT_EQ("", ReadFile(dir.Join("counted"))) << what;
    EXPECT_EQ(written.ops.Texts(), counted.ops.Texts()) << what;
    EXPECT_EQ(written.ops.progress, counted.ops.progress) << what;
    ASSERT_EQ(written.ops.events.size(), counted.ops.events.size()) << what;
    for (std::size_t i = 0; i < written.ops.events.size(); ++i) {
      EXPECT_EQ(written.ops.events[i].action, counted.ops.events[i].action) << what;
      EXPECT_EQ(written.ops.events[i].path, counted.ops.events[i].path) << what;
    }
    EXPECT_EQ(written.gaps.directories, counted.gaps.directories) << what;
    EXPECT_EQ(written.gaps.fill_ended.size(), counted.gaps.fill_ended.size()) << what;
  }
}

// Whether a tree holds no file for a catalog, as its listing workers find.
TEST(TreeListing, HoldsNoFilesOnlyWhereTheScanWouldRecordNone) {
  struct Case {
    const char* what;
    std::function<void(const std::string& root)> make;
    // True is a firm answer: no file for a catalog. False means either that there is something to
    // record or that it could not be established.
    bool holds_no_files;
  };
  std::vector<Case> cases = {
      {"nothing at all", [](const std::string&) {}, true},
      {"directories only",
       [](const std::string& root) {
         for (int i = 0; i < 40; ++i)
           fs::create_directories(root + "/d" + std::to_string(i) + "/e/f");
       },
       true},
      {"a file only inside a dot directory, which the scan never enters",
       [](const std::string& root) { WriteFile(root + "/a/.dot/file", "x"); }, true},
      {"a file deep down",
       [](const std::string& root) {
         for (int i = 0; i < 40; ++i) fs::create_directories(root + "/d" + std::to_string(i));
         // The file sits in the last of 40 directories, below three more levels, so an answer
         // given before the whole tree is listed would wrongly be true.
         WriteFile(root + "/d39/e/f/g/file", "x");
       },
       false},
      {"a file at the top", [](const std::string& root) { WriteFile(root + "/file", "x"); }, false},
      {"a FIFO, left out and named",
       [](const std::string& root) { mkfifo((root + "/fifo").c_str(), 0600); }, false},
      {"a dangling link",
       [](const std::string& root) { fs::create_symlink("absent", root + "/l"); }, false},
      {"a directory too deep to be listed",
       [](const std::string& root) {
         // No file is made in this chain. False is expected because what cannot be listed cannot
         // be called empty.
         std::string deep = root;
         for (int level = 0; level < 5; ++level) {
           deep += "/" + std::string(110, static_cast<char>('p' + level));
           fs::create_directories(deep);
         }
       },
       false},
  };
  for (const Case& c : cases) {
    ScopedTempDir dir;
    std::string root = dir.Join("tree");
    // The root exists before each case fills it, so "nothing at all" means an empty directory and
    // not a missing one.
    fs::create_directories(root);
    c.make(root);
    TreeListing listing(root, 4);
    EXPECT_EQ(c.holds_no_files, listing.HoldsNoFiles()) << c.what;
    TreeListing serial(root, 0);
    // False is expected even for the empty trees, so a caller must not read it as proof that files
    // exist.
    EXPECT_FALSE(serial.HoldsNoFiles()) << c.what << ": without workers it is not known";
  }
  ScopedTempDir dir;
  for (int i = 0; i < 40; ++i)
    fs::create_directories(dir.Join("tree/d" + std::to_string(i) + "/e"));
  // The tree holds directories only, and with the default budget the same kind of tree gives true
  // above. Only the budget of 1 makes the difference.
  TreeListing held_back(dir.Join("tree"), 4, 1);
  EXPECT_FALSE(held_back.HoldsNoFiles()) << "a budget that stops the listing leaves it unknown";
}
