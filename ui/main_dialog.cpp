// The main dialog: set-up, the response table and its handlers, and the operator services.
#include "ui/main_dialog.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>

#include <wx/frame.h>
#include <wx/statusbr.h>
#include <wx/timer.h>

#include "engine/setup_table.h"
#include "engine/synchronize.h"
#include "engine/text_format.h"
#include "ui/owl/application.h"
#include "ui/owl/btn_bitmap.h"
#include "ui/owl/glyph_button.h"
#include "ui/owl/text.h"
#include "ui/run_thread.h"
#include "ui/text_viewer.h"
#include "ui/threaded_operator.h"

namespace {

// The program's one setup table: written once while the dialog is set up,
// read by every run.
SetupTable setup_table;

// These radios act as one group: SetupWindow and ModeClicked go through the whole array to leave
// exactly one checked. A new mode needs a place here, in kRunInputs and in the response table.
constexpr ControlId kModeRadios[] = {kDateTimeRadio, kFileSizeRadio, kCopyAllRadio,
                                     kDeleteAndCopyAllRadio};

struct ControlText {
  int id;
  TextPair text;
};

constexpr ControlText kControlTexts[] = {
    {res::kNotice,
     {"Benutzung auf eigene Gefahr!\nSichern Sie Ihre Daten vor jedem Abgleich.\n"
      "Kontakt: velmar@example.org\n© 2026 The Velmar developers (MIT-Lizenz)",
      "Use at your own risk!\nBack up your data before every run.\n"
      "Contact: velmar@example.org\n© 2026 The Velmar developers (MIT License)"}},
    {res::kLicenseButton, {"Lizenz", "License"}},
    {res::kSenderLabel, {"Absender:", "Sender:"}},
    {res::kRecipientLabel, {"Empfänger:", "Recipient:"}},
    {res::kCompareGroup, {"Vergleiche", "Compare"}},
    {kDateTimeRadio, {"DatumZeit", "DateTime"}},
    {kFileSizeRadio, {"Dateigrösse", "FileSize"}},
    {kCopyAllRadio, {"Kopiere alle", "Copy all"}},
    {kDeleteAndCopyAllRadio, {"Lösche Empfänger/Kopiere alle", "Delete Recipient/Copy all"}},
    {kSubdirectoriesBox, {"UnterVerzeichnisse ?", "subdirectories ?"}},
    {kQuietBox, {"Kopieren/Erzeugen ohne Meldungen ?", "no copy/create messages ?"}},
    {res::kHelpButton, {"Hilfe", "Help"}},
    {res::kCancelButton, {"Abbruch", "Cancel"}},
};

// The controls a run reads while it works.
constexpr int kRunInputs[] = {res::kStartButton,  kSenderList,   kRecipientList,
                              kSubdirectoriesBox, kQuietBox,     kDateTimeRadio,
                              kFileSizeRadio,     kCopyAllRadio, kDeleteAndCopyAllRadio};

constexpr TextPair kStopQuestion = {
    "Abgleich der Verzeichnisse nach der aktuellen Datei abbrechen ?",
    "Stop synchronize directories after the current file ?"};

constexpr TextPair kStopUnderWay = {
    "Der Abgleich der Verzeichnisse wird abgebrochen!\nBitte warten ...",
    "Synchronize directories is being stopped!\nPlease wait ..."};

// ShowText fills in the path through FormatText, so each language must keep its one %s.
constexpr TextPair kNoViewer = {"Zum Anzeigen der Datei %s ist kein Programm eingerichtet!",
                                "No program is set up to show file %s!"};

// The closing box's button that opens the run log.
constexpr TextPair kShowLog = {"Protokoll", "Run log"};

// How often the gauge and the status line are redrawn while a run works.
constexpr int kProgressMilliseconds = 200;

constexpr TextPair kHelpFile = {"liesmich.TXT", "readme.TXT"};
constexpr TextPair kLicenseFile = {"lizenz.TXT", "license.TXT"};

}  // namespace

// Ties the clicks to their handlers. The four radios share ModeClicked, which is why their entries
// use the form that passes the id along.
const TResponseEntry<TPexaDlgClient> TPexaDlgClient::kResponseTable[] = {
    EvClicked(res::kStartButton, &TPexaDlgClient::Synchronize),
    EvClicked(res::kHelpButton, &TPexaDlgClient::HelpClicked),
    EvClicked(res::kCancelButton, &TPexaDlgClient::CancelClicked),
    EvClicked(res::kLicenseButton, &TPexaDlgClient::LicenseClicked),
    EvClickedAndId(kDateTimeRadio, &TPexaDlgClient::ModeClicked),
    EvClickedAndId(kFileSizeRadio, &TPexaDlgClient::ModeClicked),
    EvClickedAndId(kCopyAllRadio, &TPexaDlgClient::ModeClicked),
    EvClickedAndId(kDeleteAndCopyAllRadio, &TPexaDlgClient::ModeClicked),
};

TPexaDlgClient::TPexaDlgClient(wxWindow* parent, int res_id, TModule* module)
    : TDialog(parent, res_id, module), viewer_(&DesktopTextViewer()) {}

TPexaDlgClient::~TPexaDlgClient() {
  progress_timer_.reset();
  if (GetHandle()) TDialog::Destroy(kDialogCancel);
}

// The order matters: the language is chosen before the texts are set, and both lists exist before
// the setup file is read, because each name read goes straight into them through AddListedName.
// The gauge comes last and only if the file was opened.
void TPexaDlgClient::SetupWindow() {
  SelectLanguage();
  SetControlTexts(UseEnglish);

  constexpr struct {
    int button;
    int glyph;
  } kGlyphs[] = {{res::kStartButton, res::kOkGlyph},
                 {res::kHelpButton, res::kHelpGlyph},
                 {res::kCancelButton, res::kCancelGlyph}};
  for (const auto& glyph : kGlyphs) {
    // AddChild takes over the button and returns a plain pointer for the calls that follow; the
    // same holds for the lists and the gauge.
    TGlyphButton* button = AddChild(std::make_unique<TGlyphButton>(this, glyph.button));
    button->Create();
    button->SetGlyph(std::make_unique<TBtnBitmap>(nullptr, glyph.glyph));
  }

  CheckDlgButton(kSubdirectoriesBox, true);
  for (ControlId radio : kModeRadios) CheckDlgButton(radio, radio == kDateTimeRadio);

  SenderList = AddChild(std::make_unique<TComboBox>(this, kSenderList, 9, 90, 207, 100));
  SenderList->Create();
  RecipientList = AddChild(std::make_unique<TComboBox>(this, kRecipientList, 248, 90, 207, 100));
  RecipientList->Create();

  auto sink = [this](const char* name) { AddListedName(name); };
  ReadResult read = ReadSetupFile(setup_table, *this, sink, LocateSetupFile());
  // The first thing to choose is the sender.
  SenderList->SetFocus();
  // Without a setup file there is nothing to run, so the start button goes off. ProgressGauge
  // stays null on this path, and its users test for that.
  if (read == ReadResult::kNotOpened) {
    EnableDlgItem(res::kStartButton, false);
    return;
  }

  ResetProgress();
  ProgressGauge = AddChild(std::make_unique<TGauge>(this, res::kProgressGauge, 9, 218, 445, 16));
  ProgressGauge->Create();
  ProgressGauge->SetRange(0, 100);
  ProgressGauge->SetValue(0);
}

void TPexaDlgClient::SetControlTexts(bool english) {
  for (const ControlText& control : kControlTexts) {
    SetDlgItemText(control.id, english ? control.text.english : control.text.german);
  }
  UpdateWindow();
}

bool TPexaDlgClient::Respond(int id) { return RespondFromTable(*this, kResponseTable, id); }

void TPexaDlgClient::Synchronize() {
  if (run_) return;
  // The run works on a thread of its own, so that the window goes on
  // painting and answering while it copies; it still ends inside this
  // click, as the frame's close after it expects.
  RunThread thread;
  run_ = &thread;
  stop_requested_ = false;
  pointed_control_ = 0;
  // A control switched off with the focus on it leaves the keys nowhere:
  // Esc would not reach the dialog. Cancel, which asks to stop the run,
  // holds the focus meanwhile.
  int focused = GetFocusedItem();
  FocusDlgItem(res::kCancelButton);
  EnableRunInputs(false);
  ThreadedOperator services(*this, thread);
  SystemProgramRunner runner;
  run_log_.Begin(setup_table, *this, "velmar", Execution::kReal);
  progress_.Reset();
  gauge_shown_ = 0;
  SetStatusLine({});
  // A timer of the window's thread: it fires inside the run's boxes too, so
  // the line goes on counting while the stop question is open.
  progress_timer_ = std::make_unique<wxTimer>();
  progress_timer_->Bind(wxEVT_TIMER, [this](wxTimerEvent&) { RefreshProgress(); });
  progress_timer_->Start(kProgressMilliseconds);
  SyncOutcome outcome = SyncOutcome::kStopped;
  thread.Run([&] { outcome = ::Synchronize(setup_table, services, runner); });
  progress_timer_.reset();
  RefreshProgress();
  run_ = nullptr;
  EnableRunInputs(true);
  // After a failed check, on the control that can put it right.
  FocusDlgItem(pointed_control_ ? pointed_control_.load() : focused);
  std::string err;
  if (!run_log_.End(outcome, services.tally(), &err))
    std::fprintf(stderr, "%s\n", RunLogFailureText("velmar", run_log_.path(), err).c_str());
}

void TPexaDlgClient::EnableRunInputs(bool enable) {
  for (int id : kRunInputs) EnableDlgItem(id, enable);
}

// Messages are still handled while a prompt is open, so Cancel or the frame's close can lead here
// again; asking_to_stop_ keeps a second box from opening. The first OK sets the request, and a
// later call shows only the notice that the stop is under way.
void TPexaDlgClient::AskToStopRun() {
  if (!run_ || asking_to_stop_ || IsClosed()) return;
  asking_to_stop_ = true;
  // A helper program that is being stopped may take a moment to end; the
  // run then says what it did.
  if (stop_requested_) {
    ShowPrompt(kStopUnderWay.Get(), kMessageCaption.Get(), false);
  } else if (ShowPrompt(kStopQuestion.Get(), kMessageCaption.Get(), true) == kAnswerOk) {
    // Only a flag is set and no thread is ended by force. The run learns of it through
    // StopRequested, on another thread, hence the atomic.
    stop_requested_ = true;
  }
  asking_to_stop_ = false;
}

void TPexaDlgClient::ShowHelperRunning() {
  if (ProgressGauge && !progress_.View().planned) ProgressGauge->Pulse();
}

void TPexaDlgClient::RefreshProgress() {
  ProgressView view = progress_.View();
  if (!view.planned) return;
  gauge_shown_ = std::max(gauge_shown_, GaugePosition(view));
  if (ProgressGauge) ProgressGauge->SetValue(gauge_shown_);
  SetStatusLine(StatusText(view));
}

void TPexaDlgClient::SetStatusLine(const std::string& text) {
  wxWindow* window = GetHandle();
  auto* frame = window ? wxDynamicCast(window->GetParent(), wxFrame) : nullptr;
  if (!frame || !frame->GetStatusBar()) return;
  wxString shown = owl::FromBytes(text);
  if (frame->GetStatusBar()->GetStatusText() != shown) frame->SetStatusText(shown);
}

int TPexaDlgClient::ShowClosingBox(const std::string& text, const char* caption, bool offers_log) {
  // The box shows the counts it names.
  RefreshProgress();
  TApplication* app = GetApplicationObject();
  if (!app) return kAnswerOk;
  unsigned type = offers_log ? MB_OK | MB_HELP : MB_OK;
  int answer = app->MessageBox(IsClosed() ? nullptr : GetHandle(), text.c_str(), caption, type,
                               kShowLog.Get());
  if (answer == IDHELP && !viewer_->Show(run_log_.path()))
    ShowPrompt(FormatText(kNoViewer.Get(), run_log_.path().c_str()).c_str(), kErrorCaption.Get(),
               false);
  return kAnswerOk;
}

void TPexaDlgClient::HelpClicked() { ShowText(kHelpFile.Get()); }

void TPexaDlgClient::CancelClicked() {
  if (run_) {
    AskToStopRun();
    return;
  }
  CmCancel();
}

void TPexaDlgClient::LicenseClicked() { ShowText(kLicenseFile.Get()); }

void TPexaDlgClient::ShowText(const char* name) {
  std::string path = LocateTextFile(name);
  if (viewer_->Show(path)) return;
  ShowPrompt(FormatText(kNoViewer.Get(), path.c_str()).c_str(), kErrorCaption.Get(), false);
}

// `id` comes from the response table and is one of kModeRadios, so the clicked radio ends up
// checked and the other three cleared.
void TPexaDlgClient::ModeClicked(int id) {
  for (ControlId radio : kModeRadios) CheckDlgButton(radio, radio == id);
  UpdateWindow();
}

// Both lists must already exist, as neither pointer is tested. They get the same names in the same
// order. The focus moves with each name, so SetupWindow puts it on the sender list after reading.
void TPexaDlgClient::AddListedName(const char* name) {
  SenderList->SetFocus();
  SenderList->AddString(name);
  RecipientList->SetFocus();
  RecipientList->AddString(name);
}

// Any id other than kSenderList means the recipient list. The result is null until SetupWindow has
// made the lists, so callers test it.
TComboBox* TPexaDlgClient::ListOf(ControlId list) const {
  return list == kSenderList ? SenderList : RecipientList;
}

int TPexaDlgClient::GetSelIndex(ControlId list) {
  TComboBox* box = ListOf(list);
  return box ? box->GetSelIndex() : -1;
}

std::string TPexaDlgClient::GetString(ControlId list, int index) {
  TComboBox* box = ListOf(list);
  return box ? box->GetString(index) : std::string();
}

// With `owned` false the box gets no owner window and does not belong to the dialog.
int TPexaDlgClient::Prompt(const char* text, const char* caption, bool ok_cancel, bool owned) {
  TApplication* app = GetApplicationObject();
  // Without an application there is no one to ask; callers take anything
  // but OK as Cancel.
  if (!app) return kAnswerCancel;
  return app->MessageBox(owned ? GetHandle() : nullptr, text, caption,
                         ok_cancel ? MB_OKCANCEL : MB_OK);
}

bool TPexaDlgClient::IsButtonChecked(ControlId button) { return IsDlgButtonChecked(button); }

// While a run works, the gauge shows the share of its work once that is
// known, and before (while the catalogs are written) that the run goes on;
// the counter's own position would jump back every 101 files.
void TPexaDlgClient::ShowProgress(int value) {
  if (!ProgressGauge) return;
  if (!run_) {
    ProgressGauge->SetValue(value);
    return;
  }
  if (!progress_.View().planned) ProgressGauge->Pulse();
}

// The base class is named in both calls because the using declarations in the class make plain
// CmOk and CmCancel mean those of OperatorServices. Any result but kAnswerOk closes as Cancel.
void TPexaDlgClient::CloseDialog(int result) {
  if (result == kAnswerOk) {
    TDialog::CmOk();
    return;
  }
  TDialog::CmCancel();
}
