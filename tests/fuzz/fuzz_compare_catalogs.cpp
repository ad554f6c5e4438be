// The comparison pass on arbitrary catalog bytes: short files, lengths that
// are not multiples of the record size, fill everywhere, NUL bytes, paths
// shorter than the entry's Path.
//
// Input: byte 0 chooses the mode (bits 0-1: DateTime, FileSize, CopyAll,
// DateTime) and quiet (bit 2); byte 1 holds the answers to the first eight
// prompts (bit set: OK), later prompts get Cancel; bytes 2-3 (little endian)
// the length of the sender catalog; the sender catalog; the recipient catalog.
//
// The trees live in a sandbox, /dev/shm/velmarf-XXXXXX/s and .../r, or
// /tmp/velmar-fuzz-XXXXXX/..., always 25 characters, so that seed records can
// carry the roots. Every copy and every new
// directory is checked by sandbox_guard.cpp before it happens.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/catalog.h"
#include "engine/catalog_compare.h"
#include "engine/setup_table.h"
#include "platform/posix/staging_owner.h"
#include "tests/fuzz/sandbox_guard.h"
#include "tests/support/scripted_operator.h"

namespace fs = std::filesystem;

namespace {

void Write(const std::string& path, const void* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::abort();
  if (size) std::fwrite(data, 1, size, file);
  std::fclose(file);
}

/// The sandbox: a sender tree with a few files, an empty recipient tree, and
/// the two catalog files beside them. Removed when the fuzzer exits.
struct Trees {
  Trees() {
    // Memory-backed where there is /dev/shm: the pass creates and removes
    // files for every input. Both names are 23 characters long.
    char in_memory[] = "/dev/shm/velmarf-XXXXXX";
    char on_disk[] = "/tmp/velmar-fuzz-XXXXXX";
    if (mkdtemp(in_memory))
      base = in_memory;
    else if (mkdtemp(on_disk))
      base = on_disk;
    else
      std::abort();
    sender = base + "/s";
    recipient = base + "/r";
    SetSandboxRoot(recipient);
    sender_catalog = base + "/liste1.txt";
    recipient_catalog = base + "/liste2.txt";
    fs::create_directories(sender + "/docs/old");
    fs::create_directories(recipient);
    for (const char* name :
         {"a.txt", "docs/plan.txt", "docs/old/x#y.txt", "docs/old/.hidden", "zz"})
      Write(sender + "/" + name, name, std::string(name).size());
    // The process's staging token is taken once, in its lock directory
    // outside the sandbox; taken here, before the guard is on.
    platform::StagingToken();
  }
  ~Trees() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  std::string base;
  std::string sender;
  std::string recipient;
  std::string sender_catalog;
  std::string recipient_catalog;
};

Trees& Box() {
  static Trees trees;
  return trees;
}

SetupTable& Table() {
  static SetupTable table = [] {
    SetupTable t;
    t.entries[0].Name.Assign("Work");
    t.entries[0].Path.Assign(Box().sender);
    t.entries[1].Name.Assign("Stick");
    t.entries[1].Path.Assign(Box().recipient);
    t.Count = 2;
    return t;
  }();
  return table;
}

[[noreturn]] void Fail(const char* what, std::size_t a, std::size_t b) {
  std::fprintf(stderr, "comparison pass: %s (%zu, %zu)\n", what, a, b);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  Trees& box = Box();
  SetupTable& table = Table();

  const SyncMode modes[] = {SyncMode::kDateTime, SyncMode::kFileSize, SyncMode::kCopyAll,
                            SyncMode::kDateTime};
  SyncMode mode = modes[data[0] & 3];
  bool quiet = data[0] & 4;
  std::size_t sender_length = data[2] | (static_cast<std::size_t>(data[3]) << 8);
  const std::uint8_t* catalogs = data + 4;
  std::size_t rest = size - 4;
  if (sender_length > rest) sender_length = rest;
  Write(box.sender_catalog, catalogs, sender_length);
  Write(box.recipient_catalog, catalogs + sender_length, rest - sender_length);

  ScriptedOperator ops;
  ops.SetMode(mode);
  ops.checked[kQuietBox] = quiet;
  for (int bit = 0; bit < 8; ++bit)
    ops.answers.push_back(data[1] >> bit & 1 ? kAnswerOk : kAnswerCancel);

  GuardSandbox(true);
  CompareResult result =
      CompareCatalogs(table, ops, box.sender_catalog.c_str(), 0, box.recipient_catalog.c_str(), 1);
  GuardSandbox(false);

  // One progress step per read of the sender catalog, the one at its end
  // included; a recipient catalog with a record outside its entry ends the
  // pass before the first step, with nothing asked and nothing copied.
  std::size_t reads = (sender_length + kCatalogRecordSize - 1) / kCatalogRecordSize + 1;
  bool refused = ops.progress.empty() && result.failed_copies > 0 && mode != SyncMode::kCopyAll;
  if (refused) {
    if (!ops.prompts.empty()) Fail("a prompt in a refused pass", ops.prompts.size(), 0);
    std::error_code ec;
    if (!fs::is_empty(box.recipient, ec)) Fail("a copy in a refused pass", 0, 0);
  } else if (ops.progress.size() != reads) {
    Fail("progress steps differ from sender reads", ops.progress.size(), reads);
  }
  // At most one prompt per sender record, none when quiet or copying all.
  std::size_t records = reads - 1;
  bool silent = quiet || mode == SyncMode::kCopyAll;
  if (silent && !ops.prompts.empty()) Fail("a prompt in a silent pass", ops.prompts.size(), 0);
  if (ops.prompts.size() > records)
    Fail("more prompts than sender records", ops.prompts.size(), records);
  for (const PromptRecord& prompt : ops.prompts)
    if (!prompt.ok_cancel) Fail("an OK-only box in the pass", 0, 0);
  if (!refused && result.failed_copies > records)
    Fail("more failures than sender records", result.failed_copies, records);
  if ((result.failed_copies == 0) != result.first_failed_path.empty())
    Fail("failure count and first failed path disagree", result.failed_copies,
         result.first_failed_path.size());

  // Back to an empty recipient tree for the next input.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(box.recipient, ec))
    fs::remove_all(entry.path(), ec);
  return 0;
}
