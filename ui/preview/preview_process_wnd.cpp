#include "ui/preview/preview_process_wnd.h"

#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <algorithm>
#include <chrono>

#include "platform/win_error.h"
#include "services/text_format.h"
#include "ui/controls/elided_text.h"

namespace {

QString Utf8(const std::string& text) { return QString::fromStdString(text); }

// A name from a disk is shown as it is, never read as markup, and shortened rather than cut.
void SetPlainLabel(QLabel* label, const QString& text) { SetElidedText(label, text); }

}  // namespace

CPreviewProcessWnd::CPreviewProcessWnd(const FoundFileRecord& record, PreviewData* target,
                                       PreviewEnvironment environment)
    : CProgressDialog("PreviewProcessWnd", "MSG0903", 350, 150),
      record_(record),
      target_(target),
      environment_(std::move(environment)) {
  SetSkinFile(QStringLiteral("PreviewProcessWnd.ui"));
}

CPreviewProcessWnd::~CPreviewProcessWnd() { StopWorker(); }

int CPreviewProcessWnd::Run(QWidget* parent, const FoundFileRecord& record, PreviewData* target,
                            const PreviewEnvironment& environment) {
  auto* dialog = new CPreviewProcessWnd(record, target, environment);
  dialog->StartWorkerEarly();
  std::optional<int> result = dialog->WaitQuietly();
  if (!result) {
    dialog->CreatePopUp(parent, 370, 200);
    result = dialog->ShowPopUp();
  }
  dialog->DeleteSelf();
  return *result;
}

std::vector<SkinControl> CPreviewProcessWnd::SkinControls() {
  return {{"FileName", "QLabel"},
          {"stage", "QLabel"},
          {"percent", "QLabel"},
          {"progress", "QProgressBar"},
          {"CancelBtn", "QPushButton"},
          {"closebtn", "QPushButton"}};
}

int CPreviewProcessWnd::Work() {
  int code = DLG_RESULT_CANCEL;
  const int32_t result = ExtractPreview(record_, environment_, target_, &OnPreviewProgress, this);
  // An engine error still shows what the target holds; only a stop is a cancel. A converter's
  // companion may take seconds: it runs here, never on the UI thread (a converted document is
  // shown even when a stop came while it ran: its page is in ScanLog only until it is shown).
  if (result != CancelCode && !CancelRequested()) {
    ConvertPreviewDocument(target_);
    code = DLG_RESULT_OK;
  }
  WakeQuietWait();
  return code;
}

void CPreviewProcessWnd::WakeQuietWait() {
  std::lock_guard<std::mutex> lock(quietMutex_);
  if (quietLoop_) QMetaObject::invokeMethod(quietLoop_, "quit", Qt::QueuedConnection);
}

std::optional<int> CPreviewProcessWnd::WaitQuietly() {
  QEventLoop quiet;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &quiet, &QEventLoop::quit);
  {
    std::lock_guard<std::mutex> lock(quietMutex_);
    quietLoop_ = &quiet;
  }
  deadline.start(kQuietMilliseconds);
  // The window keeps painting and its timers run; a click waits for the preview, as it would
  // for the dialog.
  if (!WaitForWorker(std::chrono::milliseconds(0))) quiet.exec(QEventLoop::ExcludeUserInputEvents);
  {
    std::lock_guard<std::mutex> lock(quietMutex_);
    quietLoop_ = nullptr;
  }
  // Woken by the worker: it is a few steps from done.
  return WaitForWorker(std::chrono::milliseconds(deadline.isActive() ? kWakeMilliseconds : 0));
}

int32_t CPreviewProcessWnd::OnPreviewProgress(void* context, int32_t percent, int32_t) {
  auto* self = static_cast<CPreviewProcessWnd*>(context);
  if (self == nullptr) return 0;
  if (self->CheckCancel() == CancelCode) return CancelCode;
  {
    std::lock_guard<std::mutex> lock(self->SnapshotMutex());
    self->snapshotPercent_ = std::clamp(percent, 0, 100);
  }
  self->RequestRefresh();
  return 0;
}

void CPreviewProcessWnd::PrepareWork() {
  const std::string name = RecordName(record_);
  SetPlainLabel(FindControl<QLabel>(QStringLiteral("FileName")), Utf8(name));
  SetPlainLabel(FindControl<QLabel>(QStringLiteral("stage")),
                Utf8(FormatText("%s %s", {MessageText("MSG0902"), name})));
  Refresh();
}

void CPreviewProcessWnd::Refresh() {
  const int percent = CopyOf(snapshotPercent_);
  SetPlainLabel(FindControl<QLabel>(QStringLiteral("percent")),
                Utf8(FormatText("%s %d%%", {MessageText("MSG0901"), percent})));
  if (auto* bar = FindControl<QProgressBar>(QStringLiteral("progress"))) bar->setValue(percent);
}

// The skin's button is "CancelBtn"; the caption's close button asks the same (the base).
void CPreviewProcessWnd::OnClick(QObject* sender) {
  if (sender && sender->objectName() == QLatin1String("CancelBtn")) {
    AskToCancel();
    return;
  }
  CProgressDialog::OnClick(sender);
}
