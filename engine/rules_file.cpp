// Writing a run's rules for a helper program, and reading them back there.
#include "engine/rules_file.h"

#include "engine/remote_protocol.h"
#include "engine/trusted_file.h"
#include "platform/files.h"
#include "platform/held_directory.h"
#include "platform/path.h"
#include "platform/private_directory.h"

namespace {

// Carries a run's exclusion rules to a helper program through one private file. RulesFile::Write
// lays the added sources end to end as kind, source and text, and the destructor takes the file
// and its directory away again, so the object must outlive the helper's reading. ReadRulesFile
// checks the file's trust, unpacks the same fields in the same order and hands them to
// Exclusions::Add.
constexpr char kRulesName[] = "rules";

}  // namespace

// The file goes first, so that the directory is empty when its turn comes.
RulesFile::~RulesFile() {
  if (!path_.empty()) platform::RemoveFile(path_);
  if (!directory_.empty()) platform::RemoveDirectory(directory_);
}

bool RulesFile::Write(const Exclusions& rules, const std::string& prefix, std::string* err) {
  directory_ = platform::MakeFreshPrivateDirectory(prefix, err);
  if (directory_.empty()) return false;
  // Each source as its frame carries it: kind, source, text.
  PayloadWriter bytes;
  for (const Exclusions::Added& added : rules.added())
    bytes.U8(static_cast<std::uint8_t>(added.kind)).Text(added.source).Text(added.text);
  std::string path = platform::JoinPath(directory_, kRulesName);
  platform::File file;
  if (!file.CreatePrivate(path, err)) return false;
  // Set only once the file was created here, so the destructor removes no file that Write did not
  // make.
  path_ = path;
  const std::string& text = bytes.bytes();
  return file.Write(text.data(), text.size(), err) && file.Close(err);
}

bool ReadRulesFile(const std::string& path, Exclusions* rules, std::string* err) {
  platform::HeldDirectory held;
  std::string parent(platform::ParentPath(path));
  if (!platform::HeldDirectory::OpenRoot(parent.empty() ? "." : parent, &held, err)) return false;
  TrustedFile file = LookAtTreeFile(held, platform::LastName(path), TreeFileKind::kFile,
                                    OwnerOf(held), kRulesFileLimit);
  switch (file.trust) {
    case Trust::kObeyed:
      break;
    case Trust::kAbsent:
      *err = path + ": no such file";
      return false;
    case Trust::kForeign:
    case Trust::kUnusable:
      *err = path + ": " + (file.reason.empty() ? "not to be obeyed" : file.reason);
      return false;
  }
  PayloadReader in(file.text);
  std::size_t left = file.text.size();
  // Gathered apart and added only when the whole file has parsed, so a malformed one leaves
  // `rules` unchanged.
  std::vector<Exclusions::Added> read;
  while (left > 0) {
    std::uint8_t kind = in.U8();
    std::string source = in.Text();
    std::string text = in.Text();
    if (in.bad() || kind > static_cast<std::uint8_t>(Exclusions::Added::Kind::kPattern)) {
      *err = path + ": not a file of rules";
      return false;
    }
    // One kind byte, then two texts with four bytes of length each: source "a" and text "*.o" take
    // 1 + 4 + 1 + 4 + 3 = 13.
    left -= 1 + 4 + source.size() + 4 + text.size();
    read.push_back(
        {static_cast<Exclusions::Added::Kind>(kind), std::move(source), std::move(text)});
  }
  for (const Exclusions::Added& added : read) rules->Add(added);
  return true;
}
