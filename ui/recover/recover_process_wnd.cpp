#include "ui/recover/recover_process_wnd.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>

#include "platform/child_account.h"
#include "ui/base/message_box.h"
#include "ui/controls/list_control.h"
#include "ui/results/file_list_rows.h"
#include "ui/controls/elided_text.h"
#include "services/text_format.h"

namespace {

constexpr int kDetailGrowWidth = 150;
constexpr int kDetailGrowHeight = 300;
constexpr uint32_t kCellFormat = kTextVCenter | kTextSingleLine | kTextEndEllipsis;
// The narrowest the detail list's columns get (the skin's minimum widths).
constexpr int kFileColumnMin = 220;
constexpr int kStatusColumnMin = 110;
constexpr int kCellPadding = 16;

}  // namespace

CRecoverProcessWnd::CRecoverProcessWnd() : CProgressDialog("RecoverProcessWnd", "MSG1103", 350, 150) {
  SetSkinFile(QStringLiteral("RecoverProcessWnd.ui"));
  StayOpenWhenWorkEnds();
}

CRecoverProcessWnd::~CRecoverProcessWnd() { StopWorker(); }

void CRecoverProcessWnd::PrepareWork() {
  current_ = FindControl<QLabel>(QStringLiteral("current"));
  recovered_ = FindControl<QLabel>(QStringLiteral("recovered"));
  percent_ = FindControl<QLabel>(QStringLiteral("percent"));
  time_ = FindControl<QLabel>(QStringLiteral("time"));
  if (time_) time_->clear();
  started_ = std::chrono::steady_clock::now();
  progress_ = FindControl<QProgressBar>(QStringLiteral("progress"));
  openButton_ = FindControl<QAbstractButton>(QStringLiteral("OpenBtn"));
  finishButton_ = FindControl<QAbstractButton>(QStringLiteral("FinishBtn"));
  cancelButton_ = FindControl<QAbstractButton>(QStringLiteral("CancelBtn"));
  detailButton_ = FindControl<QAbstractButton>(QStringLiteral("DetailBtn"));
  detailList_ = FindControl<CListUI>(QStringLiteral("DetailList"));
  if (current_) {
    current_->setTextFormat(Qt::PlainText);
    // The file being written takes the row's room beside the percent (a shortened path gives
    // its whole on hover); without a share of its own the row's spacer took it all.
    QSizePolicy policy = current_->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    policy.setHorizontalStretch(1);
    current_->setSizePolicy(policy);
  }
  folderInTheWayText_ = MessageText("FolderInTheWay");
  initialSize_ = size();
  // The one dialog that changes its size: the detail list makes it larger.
  setMinimumSize(SkinMinimumSize().expandedTo(QSize(1, 1)));
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  if (detailList_) {
    const LanguageTexts texts = GetLanguageSection("RecoverProcessWnd");
    auto text = [&](const char* key, const char* fallback) {
      const auto found = texts.find(key);
      return QString::fromStdString(found == texts.end() ? fallback : found->second);
    };
    detailList_->AddHeaderItem(QStringLiteral("File"), text("File", "File"), 370);
    detailList_->AddHeaderItem(QStringLiteral("Status"), text("Status", "Status"), 220);
    detailList_->horizontalHeader()->setStretchLastSection(false);
    detailViewport_ = detailList_->viewport();
    detailViewport_->installEventFilter(this);
  }
  {
    std::lock_guard<std::mutex> lock(SnapshotMutex());
    snapshot_.progress.total = static_cast<uint32_t>(records_.size());
  }
  Refresh();
}

int CRecoverProcessWnd::Work() {
  CRecoverRun run(target_, engines_, [this](const RecoverRunProgress& p) { return OnRunProgress(p); });
  run.SetFolderInTheWayText(folderInTheWayText_);
  summary_ = run.Run(records_);
  // A question still open is answered first; a "yes" closes with the cancel code.
  return CheckCancel() == CancelCode ? DLG_RESULT_CANCEL : DLG_RESULT_OK;
}

bool CRecoverProcessWnd::OnRunProgress(const RecoverRunProgress& progress) {
  if (CheckCancel() == CancelCode) return false;
  {
    std::lock_guard<std::mutex> lock(SnapshotMutex());
    std::vector<RecoverFileResult> rows = std::move(snapshot_.newRows);
    snapshot_.progress = progress;
    rows.insert(rows.end(), progress.finished.begin(), progress.finished.end());
    snapshot_.newRows = std::move(rows);
    snapshot_.progress.finished.clear();
  }
  RequestRefresh();
  return true;
}

void CRecoverProcessWnd::Refresh() {
  Snapshot shown;
  {
    std::lock_guard<std::mutex> lock(SnapshotMutex());
    shown.progress = snapshot_.progress;
    shown.newRows = std::move(snapshot_.newRows);
    snapshot_.newRows.clear();
  }
  const TextLookup messages = [this](std::string_view key) { return MessageText(key); };
  if (progress_) progress_->setValue(std::clamp(shown.progress.filePercent, 0, 100));
  // The engine's own report of the file it writes: shown as plain text.
  SetElidedText(current_, QString::fromStdString(PrintableText(shown.progress.currentFile)));
  if (percent_) percent_->setText(QString::fromStdString(RecoverPercentText(shown.progress, messages)));
  if (recovered_) recovered_->setText(QString::fromStdString(RecoverCountsText(shown.progress, messages)));
  ShowTimeLeft(shown.progress);
  for (const RecoverFileResult& row : shown.newRows) AddDetailRow(row);
  OfferOpenFolder(shown.progress.processed > shown.progress.failed);
}

// From the pace of the bytes so far, once the run has gone a second (a run of small files ends
// before; a big file shows how long it still takes). Nothing while there is no estimate.
void CRecoverProcessWnd::ShowTimeLeft(const RecoverRunProgress& progress) {
  if (!time_) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
  if (elapsed < std::chrono::seconds(1) || progress.bytesDone == 0 || progress.bytesDone >= progress.bytesTotal) {
    if (progress.bytesDone >= progress.bytesTotal) time_->clear();
    return;
  }
  const double left = static_cast<double>(elapsed.count()) / 1000.0 *
                      static_cast<double>(progress.bytesTotal - progress.bytesDone) / static_cast<double>(progress.bytesDone);
  time_->setText(QString::fromStdString(
      FormatText("%s %s", {MessageText("MSG0305"), FormatDuration(static_cast<int64_t>(left + 0.5))})));
}

// The folder is worth opening once a file is in it; a run that ends with none hides the
// button (a button that shows an empty folder only misleads).
void CRecoverProcessWnd::OfferOpenFolder(bool filesInFolder) {
  if (!openButton_) return;
  if (WorkEnded()) {
    openButton_->setVisible(filesInFolder);
  } else if (!IsStopping()) {
    openButton_->setEnabled(filesInFolder);
  }
}

void CRecoverProcessWnd::AddDetailRow(const RecoverFileResult& result) {
  if (!detailList_) return;
  int row = 0;
  if (result.Succeeded()) {
    row = detailList_->AddChild(ListRowKind::TextElement);
  } else if (!detailList_->InsertChild(0, ListRowKind::TextElement)) {
    return;
  }
  detailList_->SetColumnText(row, 0, QString::fromStdString(RichFileCell(result)), kCellFormat);
  detailList_->SetColumnText(row, 1, QString::fromStdString(RichStatusCell(result)), kCellFormat | kTextCenter);
  statusNeed_ = std::max(statusNeed_, detailList_->fontMetrics().horizontalAdvance(
                                          QString::fromStdString(result.status)) + kCellPadding);
  FitDetailColumns();
  WidenForDetails();
}

// A reason is what a failed row is for: the status column is as wide as its longest text,
// whole, and the names take the rest (down to their minimum; a name cut shows whole on hover).
void CRecoverProcessWnd::FitDetailColumns() {
  if (!detailList_ || detailList_->GetHeaderItemCount() < 2) return;
  const int available = detailList_->viewport()->width();
  const int status = std::max(statusNeed_, kStatusColumnMin);
  QHeaderView* header = detailList_->horizontalHeader();
  header->resizeSection(1, status);
  header->resizeSection(0, std::max(kFileColumnMin, available - status));
}

// With the details open, the dialog grows (within the screen) to the width that the names'
// minimum and the longest reason need; on a narrower screen the list scrolls sideways.
void CRecoverProcessWnd::WidenForDetails() {
  if (!detailShown_ || !detailList_) return;
  const int shortBy = kFileColumnMin + std::max(statusNeed_, kStatusColumnMin) - detailList_->viewport()->width();
  if (shortBy <= 0) return;
  int wanted = width() + shortBy;
  if (const QScreen* shownOn = screen()) wanted = std::min(wanted, shownOn->availableGeometry().width());
  if (wanted <= width()) return;
  resize(FittingSize(QSize(wanted, height())));
  CentreOverParent();
}

bool CRecoverProcessWnd::eventFilter(QObject* watched, QEvent* event) {
  if (watched == detailViewport_ && event->type() == QEvent::Resize) FitDetailColumns();
  return CProgressDialog::eventFilter(watched, event);
}

// The base has shown the last figures already.
void CRecoverProcessWnd::OnWorkerFinished() {
  if (time_) time_->clear();  // nothing is left to wait for
  if (!CancelRequested()) {
    ShowTheEnd(Summary());
  } else if (WorkEnded()) {
    ShowTheStop(Summary());
  }
  if (finishButton_) finishButton_->setVisible(true);
  if (cancelButton_) cancelButton_->setVisible(false);
  FocusMainButton();  // Enter now finishes
}

// The last file's figures would stay otherwise ("Progress: 0%" after a file that failed at
// once, the heading still saying the files are being copied): the bar, its percent and the
// heading say that the run has ended, and how.
void CRecoverProcessWnd::ShowTheEnd(const RecoverRunSummary& run) {
  const TextLookup messages = [this](std::string_view key) { return MessageText(key); };
  RecoverRunProgress end;
  end.processed = run.processed;
  end.failed = run.failed;
  end.total = run.total;
  end.filePercent = 100;
  if (progress_) progress_->setValue(100);
  if (percent_) percent_->setText(QString::fromStdString(RecoverPercentText(end, messages)));
  if (recovered_) recovered_->setText(QString::fromStdString(RecoverCountsText(end, messages)));
  if (openButton_) openButton_->setEnabled(true);
  OfferOpenFolder(run.processed > run.failed);
  SetHeading(RecoverEndTextsOf(run, GetLanguageSection("RecoverProcessWnd")));
}

void CRecoverProcessWnd::SetHeading(const RecoverEndTexts& texts) {
  SetControlText(FindControl(QStringLiteral("Title")), QString::fromStdString(texts.title));
  SetControlText(FindControl(QStringLiteral("Description")), QString::fromStdString(texts.description));
  resize(FittingSize(size()));  // a longer heading may need a second line
}

// A stop in the middle of a file: the file stays as far as it got, under its own name (the
// next run writes "name(1)"), so the dialog says which file that is and where, instead of
// closing without a word. The buttons the stop disabled serve again.
void CRecoverProcessWnd::ShowTheStop(const RecoverRunSummary& run) {
  const LanguageTexts section = GetLanguageSection("RecoverProcessWnd");
  if (run.cutShort) {
    const RecoverCutShort& file = *run.cutShort;
    AddDetailRow({file.path, file.displayName, CancelCode, RecoverCutShortStatus(file, section)});
  }
  for (QAbstractButton* button : findChildren<QAbstractButton*>()) button->setEnabled(true);
  OfferOpenFolder(run.cutShort || run.processed > run.failed);
  SetHeading(RecoverStopTexts(run, section));
}

namespace {

std::string SectionText(const LanguageTexts& section, const char* key, const char* fallback) {
  const auto found = section.find(key);
  return found == section.end() || found->second.empty() ? std::string(fallback) : found->second;
}

}  // namespace

std::string RecoverCutShortStatus(const RecoverCutShort& file, const LanguageTexts& section) {
  return FormatText(SectionText(section, "CutShortStatus", "Stopped: cut short at %s of %s bytes"),
                    {GroupedDigits(file.written), GroupedDigits(file.size)});
}

RecoverEndTexts RecoverStopTexts(const RecoverRunSummary& run, const LanguageTexts& section) {
  std::string said;
  if (run.cutShort) {
    const RecoverCutShort& file = *run.cutShort;
    said = FormatText(SectionText(section, "CutShortDescription",
                                  "The recovery was stopped while a file was written. It is kept, cut short at "
                                  "%s of %s bytes, here:"),
                      {GroupedDigits(file.written), GroupedDigits(file.size)}) +
           "\n" + file.path;
  } else {
    said = SectionText(section, "StoppedDescription", "The recovery was stopped.");
  }
  if (run.notRecovered != 0) {
    const TextLookup lookup = [&](std::string_view key) { return SectionText(section, std::string(key).c_str(), ""); };
    std::string left = CountedText(lookup, "NotRecoveredDescription", run.notRecovered);
    if (left.empty())
      left = run.notRecovered == 1 ? "%d of the %d checked files was not recovered: %s"
                                   : "%d of the %d checked files were not recovered, the first of them: %s";
    said += "\n" + FormatText(left, {run.notRecovered, run.total, PrintableText(run.firstNotRecovered)});
  }
  return {SectionText(section, "StoppedTitle", "Recovery Stopped"), said};
}

RecoverEndTexts RecoverEndTextsOf(const RecoverRunSummary& run, const LanguageTexts& section) {
  if (run.failed == 0 || run.failed < run.processed) {
    RecoverEndTexts done{SectionText(section, "DoneTitle", "Recovery Finished"),
                         SectionText(section, "DoneDescription",
                                     "The recovery has ended: the files are in the folder you chose.")};
    if (run.failed != 0)
      done.description = FormatText(SectionText(section, "PartlyFailedDescription",
                                                "The recovery has ended: %d of the %d files could not be "
                                                "recovered (Details gives the reasons)."),
                                    {run.failed, run.processed});
    return done;
  }
  // Every file failed: one reason shared by all is worth the heading.
  std::string reason;
  bool oneReason = true;
  for (const RecoverFileResult& file : run.files) {
    if (file.Succeeded()) continue;
    if (reason.empty()) reason = file.status;
    oneReason = oneReason && file.status == reason;
  }
  RecoverEndTexts failed{SectionText(section, "FailedTitle", "Recovery Failed"), {}};
  if (oneReason && !reason.empty())
    failed.description =
        FormatText(SectionText(section, "FailedDescription", "No file could be recovered: %s"), {reason});
  else
    failed.description = SectionText(section, "FailedReasonsDescription",
                                     "No file could be recovered (Details gives the reasons).");
  return failed;
}

void CRecoverProcessWnd::OnClick(QObject* sender) {
  const QString name = sender ? sender->objectName() : QString();
  if (name == QLatin1String("OpenBtn")) {
    OpenTargetFolder();
  } else if (name == QLatin1String("FinishBtn")) {
    Close(EndedCode());
  } else if (name == QLatin1String("DetailBtn")) {
    ToggleDetail();
  } else if (name == QLatin1String("closebtn") || name == QLatin1String("CancelBtn")) {
    if (WorkEnded())
      Close(EndedCode());
    else
      AskToCancel();
  }
}

// Without a file manager nothing would open, and as root with no desktop user none is started
// (it would be root's): the box says where the files are instead.
void CRecoverProcessWnd::OpenTargetFolder() {
  if (!CanStartForDesktopUser()) {
    ShowFolderBox("FolderPathAsRoot", "Open this folder in your file manager:");
    return;
  }
  folderOpener_.Open(target_, [this] {
    ShowFolderBox("FilesAreIn", "No file manager could show the folder. The recovered files are in this folder:");
  });
}

void CRecoverProcessWnd::ShowFolderBox(std::string_view key, const char* fallback) {
  std::string text = MessageText(key);
  if (text.empty()) text = fallback;
  CMessageBox box;
  box.ShowMessage(MESSAGE_BOX_INFORMATION, this, QString::fromStdString(text + "\n" + target_), 450, 150);
}

void CRecoverProcessWnd::ToggleDetail() {
  detailShown_ = !detailShown_;
  if (detailList_) detailList_->setVisible(detailShown_);
  const QSize wanted = detailShown_ ? initialSize_ + QSize(kDetailGrowWidth, kDetailGrowHeight) : initialSize_;
  resize(FittingSize(wanted));
  CentreOverParent();
  WidenForDetails();
}

void CRecoverProcessWnd::CentreOverParent() {
  QRect area;
  if (QWidget* parent = parentWidget())
    area = parent->window()->frameGeometry();
  else if (QScreen* screen = QGuiApplication::primaryScreen())
    area = screen->availableGeometry();
  if (area.isValid()) move(area.center() - rect().center());
}

bool CRecoverProcessWnd::MessageHandler(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && WorkEnded()) {
    Close(DLG_RESULT_CANCEL);
    return true;
  }
  return CProgressDialog::MessageHandler(event);
}

void CRecoverProcessWnd::reject() {
  if (WorkEnded())
    Close(DLG_RESULT_CANCEL);
  else
    AskToCancel();
}

std::vector<SkinControl> CRecoverProcessWnd::SkinControls() {
  return {{"Title", "QLabel"},        {"Description", "QLabel"},     {"closebtn", "QAbstractButton"},
          {"progress", "QProgressBar"}, {"current", "QLabel"},       {"recovered", "QLabel"},
          {"percent", "QLabel"},      {"time", "QLabel"},            {"DetailList", "CListUI"},
          {"OpenBtn", "QAbstractButton"}, {"FinishBtn", "QAbstractButton"}, {"CancelBtn", "QAbstractButton"},
          {"DetailBtn", "QAbstractButton"}};
}
