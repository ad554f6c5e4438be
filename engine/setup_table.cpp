// Reading setup.def into the table, and finding an entry by its name.
#include "engine/setup_table.h"

#include <vector>

#include "engine/text_format.h"
#include "platform/files.h"
#include "platform/path.h"

namespace {

// "%s" the setup file as it was given: "setup.def" when it was looked for.
constexpr TextPair kCannotOpenText = {"Fehler beim Öffnen der Datei: %s!", "Cannot open file: %s!"};
constexpr TextPair kNotFoundIn = {"nicht gefunden in: ", "not found in: "};
// Below the message, where the lookup looked: a start from the menu shows no
// standard error.
constexpr TextPair kLookedIn = {"Gesucht in:", "Looked in:"};
constexpr TextPair kTooManyText = {"Es sind zuviele (20) Einträge in der Datei setup.def!",
                                   "To many (20) entries in file setup.def!"};

// A listed entry needs a Name of more than this many characters.
constexpr std::size_t kShortestName = 3;

enum class Field { kName, kPath, kNote };

// The three fields of the line being read.
struct LineFields {
  FixedString<80> name;
  FixedString<260> path;
  FixedString<80> note;
  Field current = Field::kName;
  // A CR is held back until the next byte shows whether it ends the line.
  bool cr_pending = false;
  // A NUL byte ends the text of its field, as it ends every NUL-terminated
  // string: a name would otherwise reach the lists cut at the NUL and find
  // another entry of that name, and a path would name another directory.
  bool name_ended = false;
  bool path_ended = false;
  bool note_ended = false;
  // A marker met after some path text: if more path text follows, the path
  // has lost a byte from its middle.
  bool path_interrupted = false;
  // A second '=' opens the path field again: what stood between it and the
  // first one is gone from the path, even when nothing follows it.
  bool path_opened = false;
  PathDamage damage = PathDamage::kNone;

  void Clear() {
    name.Clear();
    path.Clear();
    note.Clear();
    current = Field::kName;
    cr_pending = false;
    name_ended = path_ended = note_ended = false;
    path_interrupted = path_opened = false;
    damage = PathDamage::kNone;
  }

  void NoteDamage(PathDamage kind) {
    if (damage == PathDamage::kNone) damage = kind;
  }

  // Stores `byte` in the current field; a full or ended field drops it.
  void Store(char byte) {
    switch (current) {
      case Field::kName:
        if (byte == '\0') name_ended = true;
        if (!name_ended && byte != ' ') name.Append(byte);
        return;
      case Field::kPath:
        if (byte == '\0') {
          if (!path_ended) NoteDamage(PathDamage::kNulByte);
          path_ended = true;
        }
        if (path_ended) return;
        if (path_interrupted) NoteDamage(PathDamage::kMarkerLost);
        if (!path.Append(byte)) NoteDamage(PathDamage::kTooLong);
        return;
      case Field::kNote:
        if (byte == '\0') note_ended = true;
        if (!note_ended) note.Append(byte);
        return;
    }
  }

  void FlushPendingCr() {
    if (!cr_pending) return;
    cr_pending = false;
    Store('\r');
  }

  // Takes one byte of the line; true when it ended the line.
  bool Take(char byte) {
    if (byte == '\n') {
      // The line end is not part of any field: a held-back CR right before
      // the LF goes with it.
      cr_pending = false;
      return true;
    }
    FlushPendingCr();
    if (byte == '\r') {
      cr_pending = true;
      return false;
    }
    if (byte == '=' || byte == ';') {
      if (current == Field::kPath && !path.empty()) path_interrupted = true;
      if (byte == '=') {
        if (path_opened) NoteDamage(PathDamage::kMarkerLost);
        path_opened = true;
      }
      current = byte == '=' ? Field::kPath : Field::kNote;
      return false;
    }
    Store(byte);
    return false;
  }
};

// Reads the file in blocks; a failed read counts as its end.
class ByteReader {
 public:
  explicit ByteReader(platform::File& file) : file_(file) {}

  bool Next(char* byte) {
    if (at_ == end_) {
      if (done_) return false;
      long n = file_.Read(buffer_, sizeof buffer_);
      if (n <= 0) {
        done_ = true;
        return false;
      }
      at_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    *byte = buffer_[at_++];
    return true;
  }

 private:
  platform::File& file_;
  char buffer_[4096];
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  bool done_ = false;
};

char ToUpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string LocateSetupFile() {
  std::string path = platform::LocateByBareName(kSetupFileName);
  return path.empty() ? std::string(kSetupFileName) : path;
}

ReadResult ReadSetupFile(SetupTable& table, OperatorServices& ops, const ListedNameSink& sink,
                         const std::string& path) {
  table.Count = 0;
  platform::File file;
  std::string err;
  if (!file.OpenForReading(path, &err)) {
    std::string text = FormatText(kCannotOpenText.Get(), path.c_str());
    // A bare name is what the lookup gives back when it found nothing.
    if (path == kSetupFileName) {
      err = kNotFoundIn.Get();
      text += "\n";
      text += kLookedIn.Get();
      std::vector<std::string> places = platform::BareNameCandidates(path);
      for (std::size_t i = 0; i < places.size(); ++i) {
        err += (i ? ", " : "") + places[i];
        text += "\n" + places[i];
      }
    }
    RunEvent event{RunAction::kFail, path, err, {}, {}};
    event.operation = FailedOperation::kOpen;
    ops.Report(event);
    ops.ShowPrompt(text.c_str(), kErrorCaption.Get(), false);
    return ReadResult::kNotOpened;
  }
  ByteReader reader(file);
  LineFields line;
  bool at_end = false;
  while (!at_end) {
    line.Clear();
    for (;;) {
      char byte;
      if (!reader.Next(&byte)) {
        // A CR at the very end of the file is an ordinary byte.
        line.FlushPendingCr();
        at_end = true;
        break;
      }
      if (line.Take(byte)) break;
    }
    if (line.name.size() <= kShortestName) continue;
    if (table.Count == MaxSetupEntries) {
      ops.ShowPrompt(kTooManyText.Get(), kErrorCaption.Get(), false);
      continue;
    }
    SetupEntry& entry = table.entries[table.Count++];
    entry.Name.Assign(line.name.view());
    entry.Path.Assign(line.path.view());
    entry.Note.Clear();
    entry.damage = line.damage;
    if (IsGuardEntry(entry)) {
      entry.Note.Assign(line.note.view());
      continue;
    }
    if (sink) sink(entry.Name.c_str());
  }
  file.Close(nullptr);
  return ReadResult::kOpened;
}

bool IsGuardEntry(const SetupEntry& entry) {
  return entry.Name.size() >= 2 && ToUpperAscii(entry.Name[0]) == 'E' &&
         ToUpperAscii(entry.Name[1]) == 'X';
}

bool FindEntryByName(const SetupTable& table, std::string_view text, int* index,
                     EntryPattern* pattern) {
  for (int i = 0; i < table.Count; ++i) {
    const SetupEntry& entry = table.entries[i];
    if (!(entry.Name == text)) continue;
    if (index) *index = i;
    if (pattern) {
      pattern->Assign(entry.Path.view());
      pattern->Append(platform::kPathSeparator);
      pattern->Append('*');
    }
    return true;
  }
  return false;
}
