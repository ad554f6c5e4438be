// Where runs of one user find their locks: the same place whatever the
// session they start in, none that another user can take from them, and no
// lock file left once nobody holds it.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/lock_directory.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr char kBusy[] =
    "ErrorMessage\nAnother synchronization of directories is running!\nPlease try again when it "
    "has finished.\n\n";

/// Sets or, with nullptr, unsets `name` while it lives.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    const char* before = std::getenv(name);
    had_ = before != nullptr;
    if (had_) before_ = before;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (had_) {
      setenv(name_, before_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string before_;
};

/// Two entries, Work and Stick; Work has a file Stick has not (and Stick one
/// of its own, so that no copy-all is offered), so that a run
/// without --quiet waits at its first question, holding its locks.
struct LockWorld {
  LockWorld() {
    setenv("LANG", "C", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    work = Dir("work");
    stick = Dir("stick");
    WriteFile(work + "/new.txt", "new");
    WriteFile(stick + "/old.txt", "old");
    WriteFile(tmp.Join("setup.def"), "Work=" + work + "\nStick=" + stick + "\n");
  }

  std::string Dir(const std::string& relative) {
    fs::create_directories(tmp.Join(relative));
    return tmp.Join(relative);
  }

  std::vector<std::string> Words(std::vector<std::string> more) {
    std::vector<std::string> words = {platform::ProgramDirectory() + "/velmar-cli",
                                      "--setup",
                                      tmp.Join("setup.def"),
                                      "sync",
                                      "Work",
                                      "Stick"};
    words.insert(words.end(), more.begin(), more.end());
    return words;
  }

  /// Starts a run that waits at its question; `*input` answers it.
  pid_t StartAsking(const std::string& output, int* input) {
    ProgramStreams streams;
    streams.in_pipe = input;
    streams.out = output;
    pid_t pid = StartProgram(Words({}), streams);
    for (int i = 0; pid > 0 && i < 500 && ReadFile(output).find("(y/n) ") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pid;
  }

  ScopedTempDir tmp;
  std::string work;
  std::string stick;
};

/// The lock file that stands for the directory `path` ("recipient" or
/// "catalogs"), in the lock directory this process finds.
std::string LockFileOf(const char* kind, const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {};
  return platform::LockDirectory(nullptr) + "/" + kind + "-" +
         std::to_string(static_cast<unsigned long long>(st.st_dev)) + "-" +
         std::to_string(static_cast<unsigned long long>(st.st_ino)) + ".lock";
}

// A run from the desktop has XDG_RUNTIME_DIR, one from cron, sudo -u or ssh
// without a session has not: both must find the one lock of the recipient.
// The second run has a catalog directory of its own, so that only the
// recipient's lock can refuse it.
TEST(RunLockPlaces, ARunWithAndARunWithoutXdgRuntimeDirShareTheLock) {
  struct Case {
    const char* what;
    bool first_has_runtime_dir;
  };
  const Case cases[] = {
      {"the first with XDG_RUNTIME_DIR, the second without", true},
      {"the first without XDG_RUNTIME_DIR, the second with", false},
  };
  for (const Case& c : cases) {
    LockWorld t;
    std::string runtime = t.Dir("runtime");
    ASSERT_EQ(0, chmod(runtime.c_str(), 0700));
    int input = -1;
    pid_t first;
    {
      ScopedVariable temp("TEMP", t.Dir("temp1").c_str());
      ScopedVariable xdg("XDG_RUNTIME_DIR", c.first_has_runtime_dir ? runtime.c_str() : nullptr);
      first = t.StartAsking(t.tmp.Join("first.txt"), &input);
    }
    ASSERT_GT(first, 0) << c.what;
    ASSERT_NE(std::string::npos, ReadFile(t.tmp.Join("first.txt")).find("(y/n) ")) << c.what;
    ProgramRun second;
    {
      ScopedVariable temp("TEMP", t.Dir("temp2").c_str());
      ScopedVariable xdg("XDG_RUNTIME_DIR", c.first_has_runtime_dir ? nullptr : runtime.c_str());
      second = RunProgram(t.Words({"--quiet"}), "", t.tmp.path());
    }
    EXPECT_EQ(4, second.status) << c.what << ": busy";
    EXPECT_EQ(0u, second.out.find(kBusy)) << c.what << "\n" << second.out;
    EXPECT_FALSE(Exists(t.stick + "/new.txt")) << c.what << ": the second run wrote nothing";
    ASSERT_EQ(2, write(input, "y\n", 2));
    close(input);
    EXPECT_EQ(0, WaitForProgram(first, 60)) << c.what << ReadFile(t.tmp.Join("first.txt"));
    EXPECT_EQ("new", ReadFile(t.stick + "/new.txt")) << c.what;
  }
}

// A lock file goes when its run lets it go; a killed run's goes with the
// next run on its directories.
TEST(RunLockPlaces, NoLockFileStaysOnceNobodyHoldsIt) {
  LockWorld t;
  ScopedVariable temp("TEMP", t.Dir("temp").c_str());
  std::string recipient_lock = LockFileOf("recipient", t.stick);
  std::string catalogs_lock = LockFileOf("catalogs", t.tmp.Join("temp"));

  ProgramRun run = RunProgram(t.Words({"--quiet"}), "", t.tmp.path());
  EXPECT_EQ(0, run.status) << run.out << run.err;
  EXPECT_FALSE(Exists(recipient_lock)) << recipient_lock;
  EXPECT_FALSE(Exists(catalogs_lock)) << catalogs_lock;

  WriteFile(t.work + "/second.txt", "second");
  int input = -1;
  pid_t killed = t.StartAsking(t.tmp.Join("killed.txt"), &input);
  ASSERT_GT(killed, 0);
  ASSERT_TRUE(Exists(recipient_lock)) << "held while the run asks";
  ASSERT_EQ(0, kill(killed, SIGKILL));
  WaitForProgram(killed);
  close(input);
  EXPECT_TRUE(Exists(recipient_lock)) << "a killed run cannot remove its own";

  run = RunProgram(t.Words({"--quiet"}), "", t.tmp.path());
  EXPECT_EQ(0, run.status) << run.out << run.err;
  EXPECT_EQ("second", ReadFile(t.stick + "/second.txt"));
  EXPECT_FALSE(Exists(recipient_lock)) << recipient_lock;
  EXPECT_FALSE(Exists(catalogs_lock)) << catalogs_lock;
}

/// Whether runs can be started as the user nobody in a mount namespace of
/// their own, with /tmp and /run/user fresh; if not, `why` says why.
bool NamespaceForNobody(std::string* why) {
  if (geteuid() != 0) {
    *why = "not root, so no second user can be acted as";
    return false;
  }
  for (const char* tool : {"/usr/bin/setpriv", "/usr/bin/unshare"}) {
    if (access(tool, X_OK) == 0) continue;
    *why = std::string(tool) + " is missing";
    return false;
  }
  if (!fs::is_directory("/run/user")) {
    *why = "no /run/user to mount over";
    return false;
  }
  // The fresh /tmp and /run/user would hide a build that lies below them.
  std::string programs = platform::ProgramDirectory() + "/";
  for (const char* hidden : {"/tmp/", "/run/user/"}) {
    if (programs.rfind(hidden, 0) != 0) continue;
    *why = "the build lies below " + std::string(hidden) + ", which the namespace mounts over";
    return false;
  }
  ScopedTempDir scratch;
  ProgramRun probe = RunProgram(
      {"/usr/bin/unshare", "-m", "/bin/sh", "-c", "mount -t tmpfs tmpfs /tmp && echo mounted"}, "",
      scratch.path(), 30);
  if (probe.out != "mounted\n") {
    *why = "no mount namespace here: " + probe.err;
    return false;
  }
  return true;
}

// The user nobody has no usable home: its runs fall back to /run/user/65534
// when that is theirs, else to /tmp. A /tmp/velmar-locks-65534 that another
// user made first refuses no run, and the private directory taken instead
// still keeps two runs of nobody's apart. Run in a mount namespace with a
// fresh /tmp and /run/user, so that nothing of this machine's is touched.
TEST(RunLockPlaces, TheFallbackTakenByAnotherUserRefusesNoRun) {
  std::string why;
  if (!NamespaceForNobody(&why)) GTEST_SKIP() << "skipped: " << why;
  struct Case {
    const char* what;
    const char* arrange;        // as root, in the namespace
    const char* first_runtime;  // XDG_RUNTIME_DIR of the first run; the second has none
    const char* locks;          // where the lock directory must be
  };
  const Case cases[] = {
      {"/tmp/velmar-locks-65534 made by root", "mkdir -m 0777 /tmp/velmar-locks-65534", "",
       "/tmp/velmar-locks-65534-??????"},
      {"nobody's /run/user/65534",
       "mkdir -m 0700 /run/user/65534 && chown 65534:65534 /run/user/65534",
       "XDG_RUNTIME_DIR=/run/user/65534", "/run/user/65534/velmar-locks"},
  };
  for (const Case& c : cases) {
    ScopedTempDir scratch;
    std::string script =
        "set -u\n"
        "mount -t tmpfs tmpfs /tmp && mount -t tmpfs tmpfs /run/user || exit 9\n" +
        std::string(c.arrange) +
        "\n"
        "mkdir -p /tmp/t/work /tmp/t/stick /tmp/t/temp1 /tmp/t/temp2 /tmp/t/state\n"
        "echo new > /tmp/t/work/new.txt\n"
        "echo old > /tmp/t/stick/old.txt\n"
        "printf 'Work=/tmp/t/work\\nStick=/tmp/t/stick\\n' > /tmp/t/setup.def\n"
        "mkfifo /tmp/t/in\n"
        "chown -R 65534:65534 /tmp/t\n"
        "as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups -- env -u "
        "XDG_RUNTIME_DIR HOME=/nonexistent XDG_STATE_HOME=/tmp/t/state LANG=C \"$@\"; }\n"
        "cli='" +
        platform::ProgramDirectory() +
        "/velmar-cli'\n"
        "exec 3<>/tmp/t/in\n"
        "as_nobody TEMP=/tmp/t/temp1 " +
        c.first_runtime +
        " \"$cli\" --setup /tmp/t/setup.def sync Work Stick </tmp/t/in >/tmp/t/first.txt 2>&1 &\n"
        "first=$!\n"
        "i=0; until grep -q '(y/n) ' /tmp/t/first.txt || [ $i -ge 1000 ]; do i=$((i+1)); sleep "
        "0.01; done\n"
        "as_nobody TEMP=/tmp/t/temp2 \"$cli\" --setup /tmp/t/setup.def sync Work Stick --quiet "
        ">/tmp/t/second.txt 2>&1 </dev/null\n"
        "echo \"second $?\"\n"
        "echo y >&3\n"
        "wait $first\n"
        "echo \"first $?\"\n"
        "cat /tmp/t/work/new.txt /tmp/t/stick/new.txt\n"
        "for d in " +
        c.locks +
        "; do [ -d \"$d\" ] && echo \"locks $(stat -c '%U %a' \"$d\") $(ls -A \"$d\" | wc -l)\"; "
        "done\n"
        "cat /tmp/t/first.txt /tmp/t/second.txt >&2\n";
    ProgramRun run =
        RunProgram({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script}, "", scratch.path(), 120);
    EXPECT_EQ(
        "second 4\n"
        "first 0\n"
        "new\nnew\n"
        "locks nobody 700 0\n",
        run.out)
        << c.what << "\n"
        << run.err;
  }
}

}  // namespace
