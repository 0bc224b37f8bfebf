#include "ui/preview/preview_process_wnd.h"

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <algorithm>
#include <chrono>

#include "services/text_format.h"
#include "ui/base/language_texts.h"
#include "ui/base/message_box.h"
#include "platform/win_error.h"

namespace {

QString Utf8(const std::string& text) { return QString::fromStdString(text); }

// A name from a disk is shown as it is, never read as markup.
void SetPlainLabel(QLabel* label, const QString& text) {
  if (!label) return;
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
}

}  // namespace

CPreviewProcessWnd::CPreviewProcessWnd(const FoundFileRecord& record, PreviewData* target,
                                       PreviewEnvironment environment)
    : record_(record), target_(target), environment_(std::move(environment)) {
  SetSkinFile(QStringLiteral("PreviewProcessWnd.ui"));
}

CPreviewProcessWnd::~CPreviewProcessWnd() {
  cancelRequested_ = true;
  if (worker_.joinable()) worker_.join();
}

int CPreviewProcessWnd::Run(QWidget* parent, const FoundFileRecord& record, PreviewData* target,
                            const PreviewEnvironment& environment) {
  auto* dialog = new CPreviewProcessWnd(record, target, environment);
  dialog->StartWorker();
  int result = 0;
  if (dialog->WaitForWorker(kQuietMilliseconds)) {
    result = dialog->closeCode_;
  } else {
    dialog->CreatePopUp(parent, 370, 200);
    result = dialog->ShowPopUp();
  }
  dialog->DeleteSelf();
  return result;
}

std::vector<SkinControl> CPreviewProcessWnd::SkinControls() {
  return {{"FileName", "QLabel"},
          {"stage", "QLabel"},
          {"percent", "QLabel"},
          {"progress", "QProgressBar"},
          {"CancelBtn", "QPushButton"},
          {"closebtn", "QPushButton"}};
}

void CPreviewProcessWnd::OnWindowInit() {
  fileName_ = FindControl<QLabel>(QStringLiteral("FileName"));
  stage_ = FindControl<QLabel>(QStringLiteral("stage"));
  percent_ = FindControl<QLabel>(QStringLiteral("percent"));
  progress_ = FindControl<QProgressBar>(QStringLiteral("progress"));
  ApplyLanguage("PreviewProcessWnd");
  progressText_ = GetLanguageText("Messages", "MSG0901");
  const std::string name = RecordName(record_);
  SetPlainLabel(fileName_, Utf8(name));
  SetPlainLabel(stage_, Utf8(FormatText("%s %s", {GetLanguageText("Messages", "MSG0902"), name})));
  ApplyProgress();
  // The worker may have ended before the window was up, its close then found no modal run.
  if (workerDone_) Close(closeCode_);
}

void CPreviewProcessWnd::StartWorker() {
  const CDialogCloser closer = Closer();
  worker_ = std::thread([this, closer] {
    const int32_t result = ExtractPreview(record_, environment_, target_, &OnPreviewProgress, this);
    // An engine error still shows what the target holds; only a stop is a cancel.
    closeCode_ = result == CancelCode ? DLG_RESULT_CANCEL : DLG_RESULT_OK;
    {
      std::lock_guard<std::mutex> lock(doneLock_);
      workerDone_ = true;
    }
    doneSignal_.notify_all();
    closer.Close(closeCode_);
  });
}

bool CPreviewProcessWnd::WaitForWorker(int milliseconds) {
  std::unique_lock<std::mutex> lock(doneLock_);
  return doneSignal_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                              [this] { return workerDone_.load(); });
}

int32_t CPreviewProcessWnd::OnPreviewProgress(void* context, int32_t percent, int32_t) {
  auto* self = static_cast<CPreviewProcessWnd*>(context);
  // Waits here while the cancel question is open.
  std::lock_guard<std::mutex> question(self->questionLock_);
  if (self->cancelRequested_) return CancelCode;
  bool queue = false;
  {
    std::lock_guard<std::mutex> lock(self->snapshotLock_);
    self->snapshotPercent_ = std::clamp(percent, 0, 100);
    queue = !self->refreshQueued_;
    self->refreshQueued_ = true;
  }
  if (queue) {
    QPointer<CPreviewProcessWnd> dialog(self);
    QMetaObject::invokeMethod(
        self, [dialog] { if (dialog) dialog->ApplyProgress(); }, Qt::QueuedConnection);
  }
  return 0;
}

void CPreviewProcessWnd::ApplyProgress() {
  int percent = 0;
  {
    std::lock_guard<std::mutex> lock(snapshotLock_);
    percent = snapshotPercent_;
    refreshQueued_ = false;
  }
  SetPlainLabel(percent_, Utf8(FormatText("%s %d%%", {progressText_, percent})));
  if (progress_) progress_->setValue(percent);
}

void CPreviewProcessWnd::OnClick(QObject* sender) {
  const QString name = sender ? sender->objectName() : QString();
  // The skin's button is "CancelBtn"; the caption's close button asks the same.
  if (name == QLatin1String("CancelBtn") || name == QLatin1String("cancelbtn") ||
      name == QLatin1String("closebtn")) {
    AskToCancel();
    return;
  }
  CPopUpWnd::OnClick(sender);
}

void CPreviewProcessWnd::AskToCancel() {
  if (workerDone_) return;  // the close is already on its way
  std::lock_guard<std::mutex> question(questionLock_);
  CMessageBox box;
  const int answer = box.ShowMessage(MESSAGE_BOX_QUESTION, this,
                                     Utf8(GetLanguageText("Messages", "MSG0903")), 350, 150);
  if (answer == DLG_RESULT_OK) cancelRequested_ = true;
}

bool CPreviewProcessWnd::MessageHandler(QKeyEvent* event) {
  // Esc does nothing while the extraction runs.
  if (event->key() == Qt::Key_Escape && !workerDone_) return true;
  return CPopUpWnd::MessageHandler(event);
}
