// Finding the catalog directory, naming the catalogs in it, removing them.
#include "engine/catalog_directory.h"

#include "engine/text_format.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/private_directory.h"

namespace {

constexpr TextPair kNoTemporaryDirectory = {
    "Die Umgebungsvariable TEMP oder TMP existiert nicht in Ihrer\n     AUTOEXEC.BAT! Die "
    "Dateien Liste(1/2).txt werden nicht angelegt!",
    "Cannot find environmentvariable TEMP or TMP in your\n     AUTOEXEC.BAT! The "
    "Liste(1/2).txt files are not created!"};
// "%s" the directory, then the system's reason.
constexpr TextPair kNotPrivate = {
    "Das Verzeichnis %s für die Dateien Liste(1/2).txt gehört nicht Ihnen allein! Die Dateien "
    "Liste(1/2).txt werden nicht angelegt!\n(%s)",
    "The directory %s for the Liste(1/2).txt files is not yours alone! The Liste(1/2).txt "
    "files are not created!\n(%s)"};

// "%s" the directory of our name, the one used instead, then why.
constexpr TextPair kNotPrivateElsewhere = {
    "Das Verzeichnis %s für die Dateien Liste(1/2).txt gehört nicht Ihnen allein! Die Dateien "
    "Liste(1/2).txt werden stattdessen in %s angelegt.\n(%s)",
    "The directory %s for the Liste(1/2).txt files is not yours alone! The Liste(1/2).txt "
    "files are created in %s instead.\n(%s)"};

constexpr char kSenderCatalogName[] = "liste1.txt";
constexpr char kRecipientCatalogName[] = "liste2.txt";
// A catalog path must fit the 260-byte path buffers of the catalog code.
constexpr std::size_t kMaxCatalogPath = 259;

}  // namespace

CatalogDirectory::CatalogDirectory() {
  std::string directory;
  for (const char* name : {"TEMP", "TMP"}) {
    if (platform::GetEnvironment(name, &directory) && !directory.empty()) {
      path_ = directory;
      break;
    }
  }
  if (path_.empty()) {
    must_be_private_ = true;
    if (platform::GetEnvironment("XDG_RUNTIME_DIR", &directory) && !directory.empty()) {
      path_ = platform::JoinPath(directory, "velmar");
    } else {
      if (!platform::GetEnvironment("TMPDIR", &directory) || directory.empty()) directory = "/tmp";
      path_ = platform::JoinPath(directory, "velmar-" + platform::UserIdText());
    }
  }
  sender_catalog_ = platform::JoinPath(path_, kSenderCatalogName);
  recipient_catalog_ = platform::JoinPath(path_, kRecipientCatalogName);
}

bool CatalogDirectory::Prepare(OperatorServices& ops) {
  // With /tmp as the last resort the directory is always found; what can
  // still fail is a value too long for a catalog path.
  if (sender_catalog_.size() > kMaxCatalogPath) {
    ShowError(ops, kNoTemporaryDirectory.Get());
    return false;
  }
  std::string err;
  if (!must_be_private_ || platform::MakePrivateDirectory(path_, &err)) return true;
  // Someone else has the name in a shared directory: a fresh one of ours
  // beside it, so that nobody can stop our runs by taking a name.
  std::string fresh = platform::MakeFreshPrivateDirectory(path_ + "-", nullptr);
  if (fresh.empty() || platform::JoinPath(fresh, kSenderCatalogName).size() > kMaxCatalogPath) {
    if (!fresh.empty()) platform::RemoveDirectory(fresh);
    ShowError(ops, FormatText(kNotPrivate.Get(), path_.c_str(), err.c_str()));
    return false;
  }
  ShowInformation(
      ops, FormatText(kNotPrivateElsewhere.Get(), path_.c_str(), fresh.c_str(), err.c_str()));
  path_ = fresh;
  fresh_ = true;
  sender_catalog_ = platform::JoinPath(path_, kSenderCatalogName);
  recipient_catalog_ = platform::JoinPath(path_, kRecipientCatalogName);
  return true;
}

void CatalogDirectory::RemoveCatalogs() const {
  platform::RemoveFile(sender_catalog_);
  platform::RemoveFile(recipient_catalog_);
  // A directory made for this run alone goes with its catalogs.
  if (fresh_) platform::RemoveDirectory(path_);
}
