// The far side's landing of streamed copies, spoken to as the near side
// speaks to it: `velmar-cli serve` on two pipes, many files in flight,
// stopped (SIGKILL) at seeded moments. Every target must hold its old or its
// whole new content, every copy it said landed its new one, and the next run
// must leave no staged copy behind.
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/remote_protocol.h"
#include "platform/ssh_channel.h"
#include "tests/support/remote_world.h"
#include "tests/support/sync_world.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

/// A copy to send: where to, the bytes there before (none: missing) and
/// the new bytes.
struct Target {
  std::string relative;
  bool existed = false;
  std::string old_bytes;
  std::string new_bytes;
};

/// 2,600 targets in 26 directories, half of them there before; every
/// hundredth new copy is larger than a held one (written as it comes).
std::vector<Target> MakeTargets(const std::string& root) {
  std::vector<Target> targets;
  for (int i = 0; i < 2600; ++i) {
    Target t;
    t.relative = "d" + std::to_string(i % 26) + "/f" + std::to_string(i) + ".txt";
    t.existed = i % 2 == 0;
    t.old_bytes = "old " + std::to_string(i);
    std::size_t size = i % 100 == 7 ? (std::size_t{3} << 19) + i : 10 + (i * 37) % 3000;
    t.new_bytes = std::string(size, static_cast<char>('a' + i % 26));
    t.new_bytes.replace(0, std::min(size, t.relative.size()), t.relative.substr(0, size));
    if (t.existed) {
      fs::create_directories(fs::path(root) / t.relative.substr(0, t.relative.find('/')));
      WriteFile(root + "/" + t.relative, t.old_bytes);
    }
    targets.push_back(std::move(t));
  }
  return targets;
}

std::vector<std::string> StagedBelow(const std::string& root) {
  std::vector<std::string> staged;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = entry.path().filename();
    if (name.rfind(".velmar-", 0) == 0) staged.push_back(entry.path());
  }
  return staged;
}

/// One serving side on two pipes, opened as the recipient `root` and locked.
class Serve {
 public:
  explicit Serve(const std::string& root) : writer_(-1), reader_(-1) {
    std::string err;
    started_ = channel_.Start({Cli(), "serve"}, &err);
    if (!started_) return;
    writer_ = FrameWriter(channel_.to_program());
    reader_ = FrameReader(channel_.from_program());
    std::string magic;
    Frame frame;
    started_ = reader_.ReadRaw(kProtocolMagic.size(), &magic) && reader_.Read(&frame);
    writer_.Write(FrameType::kHello, PayloadWriter().U32(kProtocolVersion).bytes());
    writer_.Write(FrameType::kOpen, PayloadWriter().Text(root).U8(1).U64(0).bytes());
    writer_.Write(FrameType::kLock);
    writer_.Flush();
    started_ = started_ && reader_.Read(&frame) && frame.type == FrameType::kOpened &&
               reader_.Read(&frame) && frame.type == FrameType::kLocked &&
               PayloadReader(frame.payload).U8() == 0;
  }
  bool started() const { return started_; }

  /// Streams the copies; the reader thread notes each result. The far side
  /// is killed once `kill_after` results have come, or `kill_ms` after the
  /// start (-1: never).
  void Send(const std::vector<Target>& targets, int kill_after, int kill_ms, bool flush) {
    std::thread killer;
    if (kill_ms >= 0) {
      killer = std::thread([this, kill_ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(kill_ms));
        kill(channel_.pid(), SIGKILL);
      });
    }
    std::thread reading([&] {
      Frame frame;
      while (reader_.Read(&frame)) {
        if (frame.type == FrameType::kFlushed) flushed_ = true;
        if (frame.type != FrameType::kResult) continue;
        PayloadReader in(frame.payload);
        std::uint64_t tag = in.U64();
        bool landed = in.U8() != 0;
        {
          std::lock_guard<std::mutex> hold(mutex_);
          results_[tag] = landed;
          if (kill_after >= 0 && static_cast<int>(results_.size()) >= kill_after)
            kill(channel_.pid(), SIGKILL);
        }
      }
    });
    if (kill_after == 0) kill(channel_.pid(), SIGKILL);
    for (std::size_t tag = 0; tag < targets.size(); ++tag) {
      const Target& t = targets[tag];
      PayloadWriter begin;
      begin.U64(tag).Text(t.relative).U8(1).U32(0644);
      begin.U64(1700000000).U32(0).U64(1700000000).U32(0).U64(t.new_bytes.size());
      writer_.Write(FrameType::kFileBegin, begin.bytes());
      for (std::size_t at = 0; at < t.new_bytes.size(); at += 256 * 1024)
        writer_.Write(FrameType::kFileData, std::string_view(t.new_bytes).substr(at, 256 * 1024));
      writer_.Write(FrameType::kFileEnd, PayloadWriter().U8(1).Text("").bytes());
    }
    if (flush) writer_.Write(FrameType::kFlush);
    writer_.Flush();
    if (flush && kill_after < 0) {
      // All results and the flushed frame, then goodbye.
      while (!flushed_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      writer_.Write(FrameType::kBye);
      writer_.Flush();
    }
    if (killer.joinable()) killer.join();
    channel_.CloseInput();
    channel_.Wait(30);
    reading.join();
  }

  std::map<std::uint64_t, bool> results() {
    std::lock_guard<std::mutex> hold(mutex_);
    return results_;
  }
  bool flushed() const { return flushed_; }

 private:
  platform::SshChannel channel_;
  FrameWriter writer_;
  FrameReader reader_;
  bool started_ = false;
  std::mutex mutex_;
  std::map<std::uint64_t, bool> results_;
  std::atomic<bool> flushed_{false};
};

TEST(RemoteLandingTest, AStopAtAnyMomentLeavesEachTargetOldOrNewAndEachLandedCopyNew) {
  platform::IgnoreBrokenPipes();
  // Stopped after so many results, or so many milliseconds after the
  // start (seeded); -1 not at all.
  struct Stop {
    int results;
    int ms;
  };
  std::vector<Stop> stops = {{-1, -1}, {0, -1}, {1, -1}, {1100, -1}, {2048, -1}};
  std::mt19937 seeded(27);
  for (int i = 0; i < 5; ++i) stops.push_back({-1, static_cast<int>(seeded() % 600)});
  for (const Stop& stop : stops) {
    bool whole_run = stop.results < 0 && stop.ms < 0;
    SCOPED_TRACE("stopped after " + std::to_string(stop.results) + " results, " +
                 std::to_string(stop.ms) + " ms");
    ScopedTempDir tmp;
    std::string root = tmp.Join("stick");
    fs::create_directories(root);
    std::vector<Target> targets = MakeTargets(root);
    Serve serve(root);
    ASSERT_TRUE(serve.started());
    serve.Send(targets, stop.results, stop.ms, whole_run);
    std::map<std::uint64_t, bool> results = serve.results();
    if (whole_run) {
      EXPECT_TRUE(serve.flushed());
      EXPECT_EQ(targets.size(), results.size());
    }
    std::size_t landed = 0;
    for (std::size_t tag = 0; tag < targets.size(); ++tag) {
      const Target& t = targets[tag];
      std::string path = root + "/" + t.relative;
      bool there = fs::exists(path);
      std::string bytes = there ? ReadFile(path) : "";
      auto result = results.find(tag);
      if (result != results.end() && result->second) {
        ++landed;
        EXPECT_EQ(t.new_bytes.size(), bytes.size()) << t.relative;
        EXPECT_TRUE(bytes == t.new_bytes) << t.relative << " said landed, holds other bytes";
        continue;
      }
      if (!there) {
        EXPECT_FALSE(t.existed) << t.relative << " is gone";
        continue;
      }
      EXPECT_TRUE(bytes == t.new_bytes || (t.existed && bytes == t.old_bytes))
          << t.relative << " holds neither its old nor its whole new content";
    }
    if (whole_run) {
      EXPECT_EQ(targets.size(), landed);
    }
    // The next run into the same directories removes what the killed one
    // staged, and lands everything.
    Serve again(root);
    ASSERT_TRUE(again.started());
    again.Send(targets, -1, -1, true);
    EXPECT_EQ(std::vector<std::string>{}, StagedBelow(root));
    for (const Target& t : targets)
      EXPECT_TRUE(ReadFile(root + "/" + t.relative) == t.new_bytes) << t.relative;
  }
}

}  // namespace
