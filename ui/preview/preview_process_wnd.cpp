#include "ui/preview/preview_process_wnd.h"

#include <QLabel>
#include <QProgressBar>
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
  std::optional<int> result = dialog->WaitForWorker(std::chrono::milliseconds(kQuietMilliseconds));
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
  const int32_t result = ExtractPreview(record_, environment_, target_, &OnPreviewProgress, this);
  // An engine error still shows what the target holds; only a stop is a cancel.
  return result == CancelCode ? DLG_RESULT_CANCEL : DLG_RESULT_OK;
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
