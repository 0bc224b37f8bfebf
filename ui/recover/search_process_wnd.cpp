/*
 * Collects the matching files of each source on a worker thread and joins them into one list, in
 * source order. Work and the progress callback write the stage and percent into a snapshot under a
 * mutex, and Refresh copies it out to the widgets. The callback's return value carries a cancel
 * into the running collection. The list, the flags and the record count have no lock, so they may
 * be read only after the worker is joined.
 */
#include "ui/recover/search_process_wnd.h"

#include <QLabel>
#include <QProgressBar>
#include <algorithm>
#include <cstdio>
#include <iterator>

#include "services/path_helpers.h"
#include "services/text_format.h"
#include "ui/results/collect_by_type.h"
#include "ui/sources/source_item.h"
#include "ui/controls/elided_text.h"

namespace {

std::string TextOf(const LanguageTexts& texts, std::string_view key) {
  const auto found = texts.find(key);
  return found == texts.end() ? std::string() : found->second;
}

}  // namespace

CSearchProcessWnd::CSearchProcessWnd() : CProgressDialog("SearchProcessWnd", "MSG1205", 350, 150) {
  SetSkinFile(QStringLiteral("SearchProcessWnd.ui"));
}

// Joins here, while this class's members and its Work override still exist; a base destructor
// would run too late for a worker that uses both.
CSearchProcessWnd::~CSearchProcessWnd() { StopWorker(); }

void CSearchProcessWnd::SetTypeFilter(const std::string& masks) { masks_ = masks; }

// The drive-letter field is read two ways: as a character, where 67 gives "C", or as a plain
// number when it holds no letter.
std::string CSearchProcessWnd::StageText(const SourceItem& source, const LanguageTexts& messages) {
  if (source.IsImage())
    return FormatText(TextOf(messages, "MSG1203"), {GetPathFileName(source.imagePath)});
  const PartitionRecord& record = *source.record;
  if (HasDriveLetter(record))
    return FormatText(TextOf(messages, "MSG1201"), {static_cast<char>(record.driveLetter)});
  return FormatText(TextOf(messages, "MSG1202"), {static_cast<unsigned>(record.driveLetter)});
}

void CSearchProcessWnd::PrepareWork() {
  stage_ = FindControl<QLabel>(QStringLiteral("stage"));
  percent_ = FindControl<QLabel>(QStringLiteral("percent"));
  progress_ = FindControl<QProgressBar>(QStringLiteral("progress"));
  // Otherwise Qt could take a name such as "<b>x</b>.img" for markup.
  if (stage_) stage_->setTextFormat(Qt::PlainText);  // holds an image's file name
}

int CSearchProcessWnd::Work() {
  if (sources_.empty()) return DLG_RESULT_OK;  // closes at once, with nothing to show
  for (SourceItem* source : sources_) {
    IFileRecoveryParse* engine = source ? source->engine.get() : nullptr;
    if (engine == nullptr) {
      // Only scanned sources are handed in; one without an engine ends the search unseen.
      std::fprintf(stderr, "corv-file-recovery: search: a source without a scan was passed\n");
      return DLG_RESULT_OK;
    }
    {
      std::lock_guard<std::mutex> lock(SnapshotMutex());
      snapshot_.stage = StageText(*source, Messages());
      snapshot_.percent = 0;
    }
    RequestRefresh();
    // One engine per call, so the stage and percent belong to a single source and start again at 0
    // for the next.
    CollectedFiles collected = CollectFilesByType({engine}, masks_, &OnSearchProgress, this);
    scannedRecords_ += engine->GetItemCount();
    if (found_.empty())
      found_ = std::move(collected.records);
    else
      found_.insert(found_.end(), std::make_move_iterator(collected.records.begin()),
                    std::make_move_iterator(collected.records.end()));
    // Tested after the append, so what the cut-short source gave is kept.
    if (collected.cancelled) {
      cancelled_ = true;
      break;
    }
  }
  // Also set after a cancel; only the two early returns above leave it false.
  finished_ = true;
  // A question still open is answered first; a "yes" closes with the cancel code.
  return CheckCancel() == CancelCode ? DLG_RESULT_CANCEL : DLG_RESULT_OK;
}

int32_t CSearchProcessWnd::OnSearchProgress(void* context, int32_t percent, int32_t) {
  auto* self = static_cast<CSearchProcessWnd*>(context);
  // A non-zero return ends the collection, 0 lets it go on.
  if (self->CheckCancel() == CancelCode) return CancelCode;
  {
    std::lock_guard<std::mutex> lock(self->SnapshotMutex());
    self->snapshot_.percent = std::clamp(percent, 0, 100);
  }
  self->RequestRefresh();
  return 0;
}

void CSearchProcessWnd::Refresh() {
  Snapshot shown;
  {
    std::lock_guard<std::mutex> lock(SnapshotMutex());
    shown = snapshot_;
  }
  // The lock is already released, so slow widget work does not hold up the worker.
  SetElidedText(stage_, QString::fromStdString(shown.stage));
  if (percent_)
    percent_->setText(QString::fromStdString(FormatText("%s %d%%", {MessageText("MSG1204"), shown.percent})));
  if (progress_) progress_->setValue(shown.percent);
}

std::vector<SkinControl> CSearchProcessWnd::SkinControls() {
  return {{"Title", "QLabel"},      {"closebtn", "QAbstractButton"}, {"progress", "QProgressBar"},
          {"percent", "QLabel"},    {"stage", "QLabel"},            {"cancelbtn", "QAbstractButton"}};
}
