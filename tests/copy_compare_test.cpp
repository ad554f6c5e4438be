// The copier's compare of each copy with its source before it lands (xcopy's
// /V): a copy whose bytes went wrong fails and leaves its target; a source
// that changed while it was copied is copied again, not reported as unlike.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/copier.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

enum class Fault { kNone, kCopySpoiled, kCopyGrown, kSourceRewritten };

/// Does to each copy what its source's name says, once its data is in.
class Faults : public platform::CopyHooks {
 public:
  explicit Faults(std::map<std::string, Fault> faults) : faults_(std::move(faults)) {}
  void DataWritten(const std::string& from, int copy) override {
    std::string name = fs::path(from).filename();
    Fault& fault = faults_[name];
    bool done = true;
    switch (fault) {
      case Fault::kNone:
        return;
      case Fault::kCopySpoiled:
        done = pwrite(copy, "X", 1, 0) == 1;
        break;
      case Fault::kCopyGrown:
        done = pwrite(copy, "more", 4, static_cast<off_t>(fs::file_size(from))) == 4;
        break;
      case Fault::kSourceRewritten:
        // Once: the copy made again finds the source settled.
        WriteFile(from, "NEW bytes");
        fault = Fault::kNone;
        break;
    }
    EXPECT_TRUE(done) << from;
  }

 private:
  std::map<std::string, Fault> faults_;
};

}  // namespace

TEST(CopyCompare, ACopyUnlikeItsSourceNeverLandsAChangedSourceIsCopiedAgain) {
  struct Case {
    const char* name;
    Fault fault;
    const char* target_after;  ///< "" none
    bool fails;
  };
  const Case cases[] = {
      {"good", Fault::kNone, "old bytes", false},
      {"spoiled", Fault::kCopySpoiled, "target's", true},
      {"grown", Fault::kCopyGrown, "", true},
      {"rewritten", Fault::kSourceRewritten, "NEW bytes", false},
  };
  for (std::size_t workers : {1, 4}) {
    SCOPED_TRACE(workers);
    ScopedTempDir dir;
    std::map<std::string, Fault> faults;
    for (const Case& c : cases) {
      WriteFile(dir.Join("source/") + c.name, "old bytes");
      faults[c.name] = c.fault;
    }
    WriteFile(dir.Join("target/spoiled"), "target's");
    Faults hooks(faults);
    std::map<std::size_t, std::string> failures;
    platform::CopierSettings settings;
    settings.workers = workers;
    settings.hooks = &hooks;
    settings.compare = platform::CompareCopy::kYes;
    {
      platform::FileCopier copier(
          [&](std::size_t tag, const std::string&, const std::string* err) {
            if (err) failures[tag] = *err;
          },
          settings);
      // Staged on this thread, a copy that fails is refused at once.
      for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::string err;
        if (!copier.StageTree(dir.Join("source"), dir.Join("target"), cases[i].name, i, &err))
          failures[i] = err;
      }
      copier.Finish();
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.name);
      std::string target = dir.Join("target/") + c.name;
      if (*c.target_after) {
        EXPECT_EQ(c.target_after, ReadFile(target));
      } else {
        EXPECT_FALSE(fs::exists(target));
      }
      EXPECT_EQ(c.fails ? target + ": verify: the copy differs from its source" : "", failures[i]);
    }
    for (const auto& entry : fs::directory_iterator(dir.Join("target")))
      EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".velmar-"))
          << entry.path() << ": a staged copy left behind";
  }
}
