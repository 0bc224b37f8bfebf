/*
 * Scans the chosen sources one after another on a worker and shows how far each has got. Work
 * makes an engine per source and starts it; the engine reports through OnScanProgress, which
 * stores the figures in snapshot_ under its mutex and asks for a refresh. Refresh then fills the
 * controls from a copy of that snapshot. A cancel goes the other way, as the value OnScanProgress
 * returns to the engine. The creator sets mode and sources before the run and reads the results
 * after the close.
 */
#include "ui/scan/scan_process_wnd.h"

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>

#include "engine/factories/engine_factories.h"
#include "engine/store/scan_history_store.h"
#include "services/install_ping.h"
#include "services/path_helpers.h"
#include "services/presentation_helpers.h"
#include "services/text_format.h"
#include "ui/base/message_box.h"
#include "ui/controls/elided_text.h"

namespace {

constexpr int kResumeQuestionWidth = 350;
constexpr int kResumeQuestionHeight = 150;

QString Text(const std::string& text) { return QString::fromStdString(text); }

std::string TextIn(const LanguageTexts& texts, std::string_view key) {
  const auto found = texts.find(key);
  return found == texts.end() ? std::string() : found->second;
}

}  // namespace

// The first-use notice goes out while the scan runs; a slow host never holds up a window.
CScanProcessWnd::CScanProcessWnd()
    : CProgressDialog("ScanWnd", "MSG0709", 350, 130),
      installPing_([hosts = ProgramOnlineHosts()] { SendInstallPingOnce(hosts); }) {}

CScanProcessWnd::~CScanProcessWnd() {
  // The worker uses this class's members and overrides, so it must end before they are destroyed.
  // The notice thread is joined because destroying a joinable std::thread terminates the program.
  StopWorker();
  if (installPing_.joinable()) installPing_.join();
}

std::vector<SkinControl> CScanProcessWnd::SkinControls() {
  return {{"stage", "QLabel"},   {"percent", "QLabel"},      {"time", "QLabel"},
          {"sectors", "QLabel"}, {"totalfile", "QLabel"},    {"progress", "QProgressBar"},
          {"closebtn", "QPushButton"}, {"cancelbtn", "QPushButton"}};
}

std::string CScanProcessWnd::StageText(const SourceItem& item) const {
  if (item.IsImage()) {
    return FormatText("%s %s", {MessageText("MSG0703"), GetPathFileName(item.imagePath)});
  }
  const PartitionRecord& record = *item.record;
  if (HasDriveLetter(record)) return FormatText(MessageText("MSG0701"), {record.driveLetter});
  // Without a letter the same field holds a running number; the cast makes it print as digits.
  return FormatText(MessageText("MSG0702"), {static_cast<unsigned>(record.driveLetter)});
}

// An interrupted deep scan of the source: the user decides, with this dialog out of the way,
// whether it goes on from where it stopped; otherwise its files go and the scan starts afresh.
void CScanProcessWnd::OfferResume(IFileRecoveryParse* engine) {
  ResumeOffer offer;
  if (engine == nullptr || !engine->GetResumeOffer(&offer)) return;
  const QString question =
      Text(ResumeQuestionText(Messages(), offer.sectorsDone, offer.itemsFound));
  // Work calls this on the worker, but the box belongs to the UI thread. The worker needs the
  // answer before it can go on to the scan.
  const int answer = AskOnUiThread([this, question] {
    HideForQuestion();
    CMessageBox box;
    const int code = box.ShowMessage(MESSAGE_BOX_QUESTION, parentWidget(), question,
                                     kResumeQuestionWidth, kResumeQuestionHeight);
    ShowAgain();
    return code;
  });
  // Anything but OK, also closing the box, discards the interrupted scan.
  if (answer == DLG_RESULT_OK) return;
  // The engine drops its resume state before the files go, so that the Scan call that follows does
  // not build on deleted ones.
  engine->ClearResume();
  ScanHistoryStore::Instance().DeleteScanFiles(offer.scanFolder);
}

std::string CScanProcessWnd::ProgressLine(const LanguageTexts& messages, int bar, uint64_t done,
                                          uint64_t total) {
  std::string line = FormatText("%s %d%%", {TextIn(messages, "MSG0704"), bar});
  // A total of 0 means it is not known; the line then holds the percent alone.
  if (total != 0)
    // Kept on one line when the box is narrow: the two counts go to the next line together.
    line += "\n" + FormatText("%s %s\u00A0/\u00A0%s", {TextIn(messages, "MSG0706"), GroupedDigits(done), GroupedDigits(total)});
  return line;
}

// The record keeps the sectors swept and the files found, not the sweep's total (only the
// free sectors of a volume are swept): the question gives what is known.
std::string CScanProcessWnd::ResumeQuestionText(const LanguageTexts& messages,
                                                uint64_t sectorsDone, uint64_t filesFound) {
  return TextIn(messages, "MSG1206") + "\n\n" +
         FormatText("%s %I64u", {TextIn(messages, "MSG0706"), sectorsDone}) + "\n" +
         FormatText("%s %I64u", {TextIn(messages, "MSG0707"), filesFound});
}

QString CScanProcessWnd::CancelQuestion() const {
  Snapshot s;
  {
    // The lock covers only the copy, so the worker is not held up while the text is built. The
    // cast is needed because this method is const and SnapshotMutex is not.
    std::lock_guard<std::mutex> lock(const_cast<CScanProcessWnd*>(this)->SnapshotMutex());
    s = snapshot_;
  }
  std::string text = MessageText("MSG0709");
  // Before a source's first report the question stands alone, without a figure that means nothing
  // yet.
  if (s.reported) text += "\n\n" + ProgressLine(Messages(), s.bar, s.done, s.total);
  return Text(text);
}

bool CScanProcessWnd::MessageHandler(QKeyEvent* event) {
  if (event->key() != Qt::Key_Escape) return CProgressDialog::MessageHandler(event);
  // Auto-repeat is ignored so that a held key asks once. Releases and repeats are still consumed
  // and do not reach the base handler.
  if (event->type() == QEvent::KeyPress && !event->isAutoRepeat()) AskToCancel();
  return true;
}

void CScanProcessWnd::ReportStage(std::string stage) {
  {
    std::lock_guard<std::mutex> lock(SnapshotMutex());
    // Figures and stage change under one lock, so a refresh cannot pair the new source's name with
    // the percent of the one before.
    snapshot_ = Snapshot();
    snapshot_.stage = std::move(stage);
  }
  RequestRefresh();
}

int CScanProcessWnd::Work() {
  for (SourceItem* item : items_) {
    if (item == nullptr) continue;
    if (CheckCancel() == CancelCode) {  // stopped before this source began
      // Read before ReportStage clears the snapshot: the percent is the last one of the previous
      // source, or 0 when the first had not begun.
      stoppedAt_ = CopyOf(snapshot_).bar;
      stopped_ = true;
      break;
    }
    ReportStage(StageText(*item));
    // The old engine goes first; a plain assignment would build the new one, with the same key,
    // while the old one still existed.
    item->engine.reset();
    int32_t error = 0;
    if (item->IsImage()) {
      item->engine = CreateEngineForImage(item->imagePath, item->engineKey, scanMode_, &error);
    } else {
      const PartitionRecord& r = *item->record;
      item->engine = CreateEngineForDisk(static_cast<int32_t>(r.diskNumber), r.startOffset,
                                         r.length, item->engineKey, scanMode_, &error);
    }
    // Returning here leaves finished_ false, so ScanFinished tells the creator that there is
    // nothing to collect. Engines made for earlier sources stay in their items.
    if (!item->engine) {
      failedSource_ = item;
      failedError_ = error;
      return DLG_RESULT_ERROR;
    }
    IFileRecoveryParse* engine = item->engine.get();
    if (scanMode_ == kScanModeDeep) OfferResume(engine);
    // The new folder must exist before Scan fills it. Its name is noted after the scan but before
    // the cancel test, so a stopped quick scan's folder is listed too and can be deleted later.
    if (scanMode_ == kScanModeQuick) ScanHistoryStore::Instance().NewScanFolder();
    engine->SetProgressCallback(&CScanProcessWnd::OnScanProgress, nullptr, this, 100);
    const int32_t result = engine->Scan(nullptr);
    if (scanMode_ == kScanModeQuick)
      quickFolders_.push_back(ScanHistoryStore::Instance().GetScanFolder());
    // A cancel leaves the loop instead of returning, so finished_ is still set and the partial
    // results are collected. Other results go on to the next source.
    if (result == CancelCode) {
      stoppedAt_ = CopyOf(snapshot_).bar;
      stopped_ = true;
      break;
    }
  }
  finished_ = true;
  return DLG_RESULT_OK;
}

int32_t CScanProcessWnd::OnScanProgress(void* context, int32_t percent, int32_t scale,
                                        int32_t remainingSeconds, uint64_t done, uint64_t total,
                                        uint64_t found, uint32_t) {
  auto* self = static_cast<CScanProcessWnd*>(context);
  if (self == nullptr) return 0;
  // percent is scaled to the bar: 40 with a scale of 50 gives 20. The product is formed in 64 bits
  // so that it cannot overflow.
  if (self->reportHook_) self->reportHook_(self, static_cast<int>(static_cast<int64_t>(percent) * scale / 100));
  // A cancelled report is not stored, so stoppedAt_ takes the figure of the report before it,
  // while the hook has already seen the new one.
  if (self->CheckCancel() == CancelCode) return CancelCode;
  {
    std::lock_guard<std::mutex> lock(self->SnapshotMutex());
    Snapshot& s = self->snapshot_;
    s.bar = static_cast<int>(static_cast<int64_t>(percent) * scale / 100);
    s.remainingSeconds = remainingSeconds;
    s.done = done;
    s.total = total;
    s.found = found;
    s.reported = true;
  }
  self->RequestRefresh();
  return 0;
}

void CScanProcessWnd::Refresh() {
  // A single copy keeps the figures of one refresh from the same report.
  const Snapshot s = CopyOf(snapshot_);
  // The stage names an image file by its path: shortened in the middle, whole in the tooltip.
  SetElidedText(FindControl<QLabel>("stage"), Text(s.stage));
  // Before the first report the figures start from nothing: 0%, no estimate, no counts (the
  // layout's own texts are only names).
  if (auto* bar = FindControl<QProgressBar>("progress")) bar->setValue(s.bar);
  SetControlText(FindControl("percent"),
                 Text(FormatText("%s %d%%", {MessageText("MSG0704"), s.bar})));
  // -1 stands for no estimate, also the value a new source starts with.
  SetControlText(FindControl("time"),
                 Text(s.remainingSeconds == -1
                          ? MessageText("MSG0705")
                          : MessageText("MSG0708") + FormatDuration(s.remainingSeconds)));
  QWidget* sectors = FindControl("sectors");
  QWidget* files = FindControl("totalfile");
  if (s.total != 0) {
    SetControlText(sectors, Text(FormatText("%s %I64u / %I64u",
                                            {MessageText("MSG0706"), s.done, s.total})));
    SetControlText(files, Text(FormatText("%s %I64u", {MessageText("MSG0707"), s.found})));
  }
  // Both labels depend on the total, so the files count is hidden too while the number of sectors
  // is unknown.
  for (QWidget* label : {sectors, files}) {
    if (label) label->setVisible(s.total != 0);
  }
}
