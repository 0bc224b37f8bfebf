/*
 * Copies a disk or partition into an image file on a worker thread and shows the progress in a
 * dialog. The worker's entry picks the source, runs the copy job and stores its outcome in members
 * for the caller to read after the modal run. During the copy the job's callback looks for a
 * cancel, writes the figures into a snapshot under a mutex and requests a refresh. The refresh
 * fills the widgets from a copy of that snapshot, not from the running job. Path and source have
 * to be set before the run starts.
 */
#include "ui/scan/create_image_process_wnd.h"

#include <QLabel>

#include <QProgressBar>

#include "services/presentation_helpers.h"
#include "services/text_format.h"
#include "ui/controls/elided_text.h"

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }

// Below this the speed of the first pieces says nothing yet.
constexpr auto kFirstSpeedAfter = std::chrono::milliseconds(500);

}  // namespace

CCreateImageProcessWnd::CCreateImageProcessWnd()
    : CProgressDialog("CreateImageWnd", "MSG0306", 350, 130),
      started_(std::chrono::steady_clock::now()) {}

// The worker uses this class's job, snapshot and hook, so it has to stop before these members are
// destroyed; the base destructor would run too late for that.
CCreateImageProcessWnd::~CCreateImageProcessWnd() { StopWorker(); }

std::vector<SkinControl> CCreateImageProcessWnd::SkinControls() {
  return {{"stage", "QLabel"},   {"percent", "QLabel"}, {"time", "QLabel"},
          {"sectors", "QLabel"}, {"speed", "QLabel"},   {"unreadable", "QLabel"},
          {"progress", "QProgressBar"}, {"closebtn", "QPushButton"},
          {"cancelbtn", "QPushButton"}};
}

void CCreateImageProcessWnd::ReportStage(std::string stage) {
  {
    // The block ends the lock before the refresh is requested, so the request is not made with the
    // mutex held.
    std::lock_guard<std::mutex> lock(SnapshotMutex());
    snapshot_.stage = std::move(stage);
  }
  RequestRefresh();
}

int CCreateImageProcessWnd::Work() {
  ReportStage(FormatText("%s %s", {MessageText("MSG0302"), imagePath_}));
  job_ = DiskImageJob();
  job_.callback = &CCreateImageProcessWnd::OnImageProgress;
  started_ = std::chrono::steady_clock::now();
  // Stays the result when no source is set or the partition item is null or has no record. A set
  // partition takes precedence over the disk index.
  int32_t result = winerr::kInvalidParameter;
  if (partitions_.empty() && diskIndex_ >= 0) {
    result = RunDiskImageJob(&job_, diskIndex_, 0, 0, imagePath_, this);
  } else if (!partitions_.empty() && partitions_.front() && partitions_.front()->record) {
    const PartitionRecord& r = *partitions_.front()->record;
    result = RunDiskImageJob(&job_, static_cast<int32_t>(r.diskNumber), r.startOffset, r.length,
                             imagePath_, this);
  }
  copyResult_ = result;
  unreadable_ = job_.unreadableSectors;
  sourceGone_ = job_.sourceGone;
  copiedBytes_ = job_.sectorsCopied * static_cast<uint64_t>(job_.sectorSize);
  // Tested first, so a cancel counts as a cancel even if the source has gone too.
  if (result == CancelCode) return DLG_RESULT_CANCEL;
  // What the disk gave before it went is an image of its own, offered as partial.
  if (sourceGone_) return DLG_RESULT_OK;
  return result == 0 ? DLG_RESULT_OK : DLG_RESULT_ERROR;
}

// Runs inside the copy job, with the dialog passed to it as context. Returning CancelCode asks the
// job to end, and Work compares the job's result with the same code.
int32_t CCreateImageProcessWnd::OnImageProgress(void* context, int32_t percent, uint64_t done,
                                                uint64_t total, int32_t remainingSeconds) {
  auto* self = static_cast<CCreateImageProcessWnd*>(context);
  if (self == nullptr) return 0;
  if (self->reportHook_) self->reportHook_(self, done);
  if (self->CheckCancel() == CancelCode) return CancelCode;
  const auto elapsed = std::chrono::steady_clock::now() - self->started_;
  uint64_t speed = 0;
  // The speed is the average since the start: 20480 sectors of 512 bytes after 2000 ms give
  // 5242880 bytes per second. The threshold also keeps the divisor from being zero.
  if (elapsed >= kFirstSpeedAfter) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    speed = done * static_cast<uint64_t>(self->job_.sectorSize) * 1000 / static_cast<uint64_t>(ms);
  }
  {
    std::lock_guard<std::mutex> lock(self->SnapshotMutex());
    Snapshot& s = self->snapshot_;
    s.percent = percent;
    s.done = done;
    s.total = total;
    s.remainingSeconds = remainingSeconds;
    s.bytesPerSecond = speed;
    s.unreadable = self->job_.unreadableSectors;
    s.reported = true;
  }
  self->RequestRefresh();
  return 0;
}

void CCreateImageProcessWnd::Refresh() {
  const Snapshot s = CopyOf(snapshot_);
  SetElidedText(FindControl<QLabel>("stage"), Text(s.stage));
  // Before the first report the figures start from nothing (the layout's own texts are only
  // names); a copy at its end has no time left to estimate.
  if (auto* bar = FindControl<QProgressBar>("progress")) bar->setValue(s.percent);
  SetControlText(FindControl("percent"),
                 Text(FormatText("%s %d%%", {MessageText("MSG0301"), s.percent})));
  std::string time;
  // A remaining time of -1 means no estimate, so MSG0304 stands alone; 90 gives MSG0305 and the
  // duration. At 100 percent the empty text clears the label.
  if (s.percent < 100)
    time = s.remainingSeconds == -1
               ? FormatText("%s", {MessageText("MSG0304")})
               : FormatText("%s %s", {MessageText("MSG0305"), FormatDuration(s.remainingSeconds)});
  SetControlText(FindControl("time"), Text(time));
  SetControlText(FindControl("sectors"),
                 Text(s.total == 0 ? std::string()
                                   : FormatText("%s %I64u / %I64u", {MessageText("MSG0303"), s.done, s.total})));
  SetControlText(FindControl("speed"),
                 Text(s.bytesPerSecond == 0
                          ? std::string()
                          : FormatText("%s %s/s", {MessageText("MSG0307"),
                                                   FormatSize(static_cast<int64_t>(s.bytesPerSecond))})));
  QWidget* unreadable = FindControl("unreadable");
  SetControlText(unreadable,
                 Text(FormatText("%s %I64u", {MessageText("MSG0308"), s.unreadable})));
  // The label appears only once a sector could not be read.
  if (unreadable) unreadable->setVisible(s.unreadable != 0);
}
