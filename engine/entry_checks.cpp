// Before a run writes anything: which entries were chosen, whether their
// paths can be used, whether a guard file forbids the run.
#include "engine/entry_checks.h"

#include <string>

#include "engine/text_format.h"
#include "platform/files.h"

namespace {

constexpr TextPair kGuardCaption = {"ExistenzPrüfung", "ExistProofment"};

constexpr TextPair kNoSender = {"Es wurde keine Absender-Auswahl getroffen!",
                                "No sender selected!"};
constexpr TextPair kNoRecipient = {"Es wurde keine Empfänger-Auswahl getroffen!",
                                   "No recipient selected!"};
constexpr TextPair kSameEntry = {
    "Kopiervorgang kann nicht ausgeführt werden!\n\tAbsender == Empfänger!",
    "Cannot process this copy!\n\tSender == Recipient!"};
constexpr TextPair kNested = {
    "Kopiervorgang kann nicht ausgeführt werden!\n\tAbsender im Empfänger oder Empfänger im "
    "Absender!",
    "Cannot process this copy!\n\tSender inside Recipient or Recipient inside Sender!"};
constexpr TextPair kSenderPathNotFound = {
    "Pfad nicht gefunden: %s !\nBitte prüfen Sie disen Pfad in der Datei SETUP.DEF !",
    "Cannot find path: %s !\nPlease proof that path in SETUP.DEF !"};
constexpr TextPair kRecipientPathNotFound = {
    "Pfad nicht gefunden: %s !\nBitte prüfen Sie den Pfad in der Datei SETUP.DEF !",
    "Cannot find path: %s !\nPlease proof that path in SETUP.DEF !"};
constexpr TextPair kRecipientNotADirectory = {
    "Kein Verzeichnis: %s !\nBitte prüfen Sie den Pfad in der Datei SETUP.DEF !",
    "Not a directory: %s !\nPlease proof that path in SETUP.DEF !"};
constexpr TextPair kGuard = {"%s\n Die Datei %s existiert.", "%s\n File %s exists already."};

// "%s" the entry's Name, then one of the reasons below.
constexpr TextPair kDamagedEntry = {
    "Eintrag nicht verwendbar: %s !\n%s\nBitte prüfen Sie diesen Eintrag in der Datei "
    "SETUP.DEF !",
    "Cannot use entry: %s !\n%s\nPlease proof that entry in SETUP.DEF !"};
constexpr TextPair kPathTooLong = {"Der Pfad ist länger als 259 Zeichen.",
                                   "The path is longer than 259 characters."};
constexpr TextPair kPathMarkerLost = {"Ein '=' oder ';' im Pfad wurde als Trennzeichen gelesen.",
                                      "A '=' or ';' inside the path was read as a separator."};
constexpr TextPair kPathNulByte = {"Der Pfad enthält ein NUL-Byte.", "The path holds a NUL byte."};

// A failed check's message, about the control that can put it right.
void Refuse(OperatorServices& ops, ControlId about, const std::string& text) {
  ops.PointAtControl(about);
  ShowError(ops, text);
}

// The reader had to change the entry's path text: the Path names some other
// place, which a run must never scan, empty or write.
bool RefuseDamagedEntry(OperatorServices& ops, ControlId list, const SetupEntry& entry) {
  const TextPair* reason = nullptr;
  switch (entry.damage) {
    case PathDamage::kNone:
      return false;
    case PathDamage::kTooLong:
      reason = &kPathTooLong;
      break;
    case PathDamage::kMarkerLost:
      reason = &kPathMarkerLost;
      break;
    case PathDamage::kNulByte:
      reason = &kPathNulByte;
      break;
  }
  Refuse(ops, list, FormatText(kDamagedEntry.Get(), entry.Name.c_str(), reason->Get()));
  return true;
}

// Both list positions chosen and apart; false with the message shown.
bool ReadSelections(OperatorServices& ops, int* sender_position, int* recipient_position) {
  *sender_position = ops.GetSelIndex(kSenderList);
  if (*sender_position < 0) {
    Refuse(ops, kSenderList, kNoSender.Get());
    return false;
  }
  *recipient_position = ops.GetSelIndex(kRecipientList);
  if (*recipient_position < 0) {
    Refuse(ops, kRecipientList, kNoRecipient.Get());
    return false;
  }
  if (*sender_position == *recipient_position) {
    Refuse(ops, kRecipientList, kSameEntry.Get());
    return false;
  }
  return true;
}

}  // namespace

bool LocalEntryPaths::Admit(const SetupEntry&, const SetupEntry&) { return true; }

EntryPaths::Found LocalEntryPaths::Find(const SetupEntry& entry, bool recipient) {
  if (!platform::PathExists(entry.Path.c_str())) return Found::kMissing;
  // A file there could be neither locked nor written into as a tree.
  if (recipient && platform::IsExistingNonDirectory(entry.Path.c_str()))
    return Found::kNotDirectory;
  return Found::kThere;
}

EntryPaths::Guard LocalEntryPaths::LookForGuardFile(const SetupEntry& guard) {
  // A directory opens for reading here, and an unreadable guard file must
  // still block: what counts is that something other than a directory is there.
  return platform::IsExistingNonDirectory(guard.Path.c_str()) ? Guard::kThere : Guard::kAbsent;
}

platform::DirectoryRelation LocalEntryPaths::Relate(const SetupEntry& sender,
                                                    const SetupEntry& recipient) {
  return platform::RelateDirectories(sender.Path.c_str(), recipient.Path.c_str());
}

EntryCheck ChooseEntries(const SetupTable& table, OperatorServices& ops, ChosenEntries* chosen,
                         EntryPaths* paths) {
  int sender_position = -1;
  int recipient_position = -1;
  if (!ReadSelections(ops, &sender_position, &recipient_position)) return EntryCheck::kRefused;
  // The lists are filled from the table, so a text without entry means the
  // list was changed behind our back: treat it as no selection.
  if (!FindEntryByName(table, ops.GetString(kSenderList, sender_position), &chosen->sender_index,
                       &chosen->sender_pattern)) {
    Refuse(ops, kSenderList, kNoSender.Get());
    return EntryCheck::kRefused;
  }
  if (!FindEntryByName(table, ops.GetString(kRecipientList, recipient_position),
                       &chosen->recipient_index, &chosen->recipient_pattern)) {
    Refuse(ops, kRecipientList, kNoRecipient.Get());
    return EntryCheck::kRefused;
  }
  if (chosen->sender_index == chosen->recipient_index) {
    Refuse(ops, kRecipientList, kSameEntry.Get());
    return EntryCheck::kRefused;
  }
  LocalEntryPaths local;
  if (!paths) paths = &local;
  if (!paths->Admit(table.entries[chosen->sender_index], table.entries[chosen->recipient_index]))
    return EntryCheck::kRefused;
  switch (CheckEntries(table, ops, chosen->sender_index, chosen->recipient_index, paths)) {
    case 0:
      break;
    case 1:
      return EntryCheck::kGuarded;
    default:
      return EntryCheck::kRefused;
  }
  // Two names for one directory would compare a tree with itself, or delete
  // the sender in the delete-and-copy-all mode.
  if (paths->Relate(table.entries[chosen->sender_index], table.entries[chosen->recipient_index]) ==
      platform::DirectoryRelation::kSame) {
    Refuse(ops, kRecipientList, kSameEntry.Get());
    return EntryCheck::kRefused;
  }
  return EntryCheck::kUsable;
}

bool RefuseUnusablePath(OperatorServices& ops, const SetupEntry& entry, bool recipient,
                        EntryPaths::Found found) {
  ControlId list = recipient ? kRecipientList : kSenderList;
  switch (found) {
    case EntryPaths::Found::kThere:
      return false;
    case EntryPaths::Found::kNotDirectory:
      // A sender's Path is looked for, not its kind.
      if (!recipient) return false;
      Refuse(ops, list, FormatText(kRecipientNotADirectory.Get(), entry.Path.c_str()));
      return true;
    case EntryPaths::Found::kMissing:
      Refuse(ops, list,
             FormatText((recipient ? kRecipientPathNotFound : kSenderPathNotFound).Get(),
                        entry.Path.c_str()));
      return true;
    case EntryPaths::Found::kFailed:
      return true;
  }
  return true;
}

int CheckEntries(const SetupTable& table, OperatorServices& ops, int sender_index,
                 int recipient_index, EntryPaths* paths) {
  const SetupEntry& sender = table.entries[sender_index];
  const SetupEntry& recipient = table.entries[recipient_index];
  LocalEntryPaths local;
  if (!paths) paths = &local;
  if (RefuseDamagedEntry(ops, kSenderList, sender)) return -1;
  if (RefuseUnusablePath(ops, sender, false, paths->Find(sender, false))) return -1;
  if (RefuseDamagedEntry(ops, kRecipientList, recipient)) return -1;
  if (RefuseUnusablePath(ops, recipient, true, paths->Find(recipient, true))) return -1;
  std::string sender_guard = "Ex" + std::string(sender.Name.view());
  std::string recipient_guard = "Ex" + std::string(recipient.Name.view());
  for (int i = 0; i < table.Count && i < MaxSetupEntries; ++i) {
    const SetupEntry& entry = table.entries[i];
    if (!(entry.Name == sender_guard) && !(entry.Name == recipient_guard)) continue;
    switch (paths->LookForGuardFile(entry)) {
      case EntryPaths::Guard::kAbsent:
        continue;
      case EntryPaths::Guard::kThere:
        break;
      case EntryPaths::Guard::kFailed:
        return -1;
    }
    ops.ShowPrompt(FormatText(kGuard.Get(), entry.Note.c_str(), entry.Path.c_str()).c_str(),
                   kGuardCaption.Get(), false);
    ops.CmCancel();
    return 1;
  }
  return 0;
}

bool RefuseRelatedDirectories(OperatorServices& ops, const SetupEntry& sender,
                              const SetupEntry& recipient) {
  switch (platform::RelateDirectories(sender.Path.c_str(), recipient.Path.c_str())) {
    case platform::DirectoryRelation::kUnrelated:
      return false;
    case platform::DirectoryRelation::kSame:
      Refuse(ops, kRecipientList, kSameEntry.Get());
      return true;
    case platform::DirectoryRelation::kFirstInside:
    case platform::DirectoryRelation::kSecondInside:
      Refuse(ops, kRecipientList, kNested.Get());
      return true;
  }
  return true;
}
