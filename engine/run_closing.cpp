// The closing messages of a run, in both languages.
#include "engine/run_closing.h"

#include <utility>

#include "engine/amount_text.h"
#include "engine/byte_count.h"
#include "engine/text_format.h"

namespace {

// Turns the figures and flags of an ended run into messages for the operator and, for a compared
// run, into its SyncOutcome. Each TextPair holds a German and an English wording; Get() yields the
// one to show and FormatText fills it in. ClosingCounts and MirrorRemovedLine only return text,
// while the Show functions pass theirs to OperatorServices. ShowClosing is the one that weighs
// failures, gaps and a mirror's removals against each other, and it ends by calling ShowGaps.
// Nothing is kept between calls.
constexpr TextPair kDone = {"Der Abgleich der Verzeichnisse ist erfolgreich beendet!",
                            "Synchronize directories successful completed!"};
// Both wordings are filled from one argument list, so a change to one must keep the number, type
// and order of the placeholders in the other.
constexpr TextPair kDoneWithFailures = {
    "Der Abgleich der Verzeichnisse ist beendet, aber %u Dateien konnten nicht kopiert "
    "werden!\nErste Datei: %s",
    "Synchronize directories completed, but %u files could not be copied!\nFirst file: %s"};

// The first "%u" is the files copied and the second the failed ones; ShowStopped passes them in
// that order, and a swap would still compile.
constexpr TextPair kStoppedByOperator = {
    "Der Abgleich der Verzeichnisse wurde abgebrochen!\n%u Dateien wurden kopiert, %u Dateien "
    "konnten nicht kopiert werden.",
    "Synchronize directories was stopped!\n%u files were copied, %u files could not be "
    "copied."};

// "%u" the entries removed, directories too.
constexpr TextPair kStoppedWhileDeleting = {
    "Der Abgleich der Verzeichnisse wurde abgebrochen!\n%u Einträge des Empfängers wurden vor "
    "dem Abbruch gelöscht, es wurde nichts kopiert.",
    "Synchronize directories was stopped!\n%u entries of the recipient were removed before the "
    "stop; nothing was copied."};

// "%s" the catalog file, then the system's reason.
constexpr TextPair kCatalogUnread = {
    "Die Datei %s konnte nicht vollständig gelesen werden, die Verzeichnisse wurden nicht "
    "vollständig verglichen!\n(%s)",
    "Cannot read file %s completely, the directories were not compared completely!\n(%s)"};

// "%u" how many directories, "%s" the first of them.
constexpr TextPair kUnlistedSender = {
    "%u Verzeichnis(se) des Absenders konnten nicht gelesen werden, darin wurde nichts "
    "abgeglichen!\nDas erste: %s",
    "%u directory(ies) of the sender could not be read, nothing inside was synchronized!\nThe "
    "first: %s"};
constexpr TextPair kUnlistedRecipient = {
    "%u Verzeichnis(se) des Empfängers konnten nicht gelesen werden, darin wurde nichts "
    "abgeglichen!\nDas erste: %s",
    "%u directory(ies) of the recipient could not be read, nothing inside was synchronized!\nThe "
    "first: %s"};

// Begins with a line break because it is put below another message, not shown alone.
constexpr TextPair kMirrorRemoved = {"\n%u Datei(en) des Empfängers entfernt.",
                                     "\n%u file(s) of the recipient removed."};
// "%u" the files copied before the operator cancelled the mirror's removals.
constexpr TextPair kRemovalCancelled = {
    "Der Abgleich der Verzeichnisse ist beendet: %u Dateien wurden kopiert; das Entfernen der "
    "Dateien des Empfängers, die der Absender nicht hat, wurde abgebrochen!",
    "Synchronize directories completed: %u files were copied; removing the recipient's files "
    "that the sender does not have was cancelled!"};

// The run's counts below a closing message, "%5u" each count as the counts
// message shows its own, then the bytes copied and the seconds of the work.
constexpr TextPair kClosingCounts = {
    "\n\nAngelegte Dateien\t=%5u,\nÜberschriebene Dateien\t=%5u,\nBehaltene "
    "Dateien\t=%5u,\nAbgelehnte Dateien\t=%5u,\nFehlgeschlagen\t=%5u,\nGelöschte "
    "Dateien\t=%5u,\nAusgelassene Einträge\t=%5u,\nAls Version aufgehoben\t=%5u,\nKopiert\t= "
    "%s in %s s.",
    "\n\nFiles created\t=%5u,\nFiles overwritten\t=%5u,\nFiles kept\t=%5u,\nFiles "
    "declined\t=%5u,\nFailed\t=%5u,\nFiles deleted\t=%5u,\nEntries left out\t=%5u,\nKept as "
    "versions\t=%5u,\nCopied\t= %s in %s s."};
// "%u" the entries left out, "%s" the run log's path.
constexpr TextPair kLeftOutListed = {
    "\n\n%u Einträge wurden ausgelassen; die Liste steht im Protokoll:\n%s",
    "\n\n%u entries were left out; they are listed in the run log:\n%s"};

}  // namespace

// The eight counts go in the order of the labels in kClosingCounts, followed by the bytes and the
// seconds as ready-made texts. A new label needs its argument at the same place here and in both
// wordings. "%5u" pads to five characters, so 12 is shown with three spaces before it.
std::string ClosingCounts(const RunTally& tally, double seconds, const std::string& log_path) {
  std::string text = FormatText(kClosingCounts.Get(), tally.count(RunAction::kCreate),
                                tally.count(RunAction::kOverwrite), tally.count(RunAction::kKeep),
                                tally.count(RunAction::kDecline), tally.count(RunAction::kFail),
                                tally.count(RunAction::kDelete), tally.count(RunAction::kLeaveOut),
                                tally.count(RunAction::kVersion),
                                ByteCountText(static_cast<double>(tally.bytes_copied())).c_str(),
                                SecondsAmount(seconds).c_str());
  unsigned left_out = tally.count(RunAction::kLeaveOut);
  // The pointer to the log needs both an entry left out and a log to name; with 4 entries left out
  // and an empty `log_path` the text ends after the counts.
  if (left_out > 0 && !log_path.empty())
    text += FormatText(kLeftOutListed.Get(), left_out, log_path.c_str());
  return text;
}

std::string MirrorRemovedLine(unsigned removed) {
  return FormatText(kMirrorRemoved.Get(), removed);
}

// Up to four messages can appear, in this order: the unread catalog, one closing message about the
// copies, then the sender's gaps and the recipient's. The outcome is worked out separately from
// which of them were shown, so a dry run, which gets no message of success, still reports its
// failures.
SyncOutcome ShowClosing(OperatorServices& ops, const CompareResult& result,
                        const MirrorOutcome* removals, const ClosingFacts& facts) {
  bool gaps = !facts.sender_gaps.directories.empty() || !facts.recipient_gaps.directories.empty();
  bool unread = !result.unread_catalog.empty();
  // `removals` is null when there was no mirror pass, so both flags are then false.
  bool refused = removals && removals->refused;
  bool cancelled = removals && removals->cancelled;
  // Failed removals count towards the outcome together with failed copies: 0 copies and 2 removals
  // make 2, which gives kFailures.
  unsigned failed = result.failed_copies + (removals ? removals->removals.failed : 0);
  if (unread) {
    ShowError(ops, FormatText(kCatalogUnread.Get(), result.unread_catalog.c_str(),
                              result.unread_reason.c_str()));
  }
  // At most one branch speaks. Failed copies come first and are told even in a dry run; gaps or an
  // unread catalog rule out a message of success, since the trees were not fully compared. Refused
  // removals show nothing here and are told by the outcome alone.
  if (result.failed_copies > 0) {
    ShowError(ops, FormatText(kDoneWithFailures.Get(), result.failed_copies,
                              result.first_failed_path.c_str()) +
                       facts.feature_lines);
  } else if (!facts.informs || gaps || unread) {
    // Nothing more to say.
  } else if (cancelled) {
    ShowInformation(ops, FormatText(kRemovalCancelled.Get(), result.copied) + facts.feature_lines);
  } else if (!refused) {
    ShowInformation(ops, kDone.Get() + facts.feature_lines);
  }
  ShowGaps(ops, facts.sender_gaps, facts.recipient_gaps);
  // Failures outrank a cancellation: a run whose removals were cancelled after one copy failed
  // ends as kFailures, and kCancelled is left for one with nothing else amiss.
  if (failed > 0 || gaps || unread || refused) return SyncOutcome::kFailures;
  return cancelled ? SyncOutcome::kCancelled : SyncOutcome::kFinished;
}

// Each side with gaps gets its own error, the sender's first, giving the number of directories and
// only the first by name. Skipping an empty list also keeps front() valid.
bool ShowGaps(OperatorServices& ops, const CatalogGaps& sender, const CatalogGaps& recipient) {
  bool any = false;
  for (auto [gaps, text] :
       {std::pair{&sender, &kUnlistedSender}, std::pair{&recipient, &kUnlistedRecipient}}) {
    if (gaps->directories.empty()) continue;
    any = true;
    ShowError(ops, FormatText(text->Get(), static_cast<unsigned>(gaps->directories.size()),
                              gaps->directories.front().c_str()));
  }
  return any;
}

void ShowStopped(OperatorServices& ops, unsigned copied, unsigned failed) {
  ShowInformation(ops, FormatText(kStoppedByOperator.Get(), copied, failed));
}

// `removed` counts directories as well as files, as the wording says "entries"; no copy count is
// taken, because the message states that nothing was copied.
void ShowStoppedWhileDeleting(OperatorServices& ops, unsigned removed) {
  ShowInformation(ops, FormatText(kStoppedWhileDeleting.Get(), removed));
}
