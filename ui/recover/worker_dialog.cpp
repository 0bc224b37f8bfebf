/*
 * Runs one function on a worker thread while the dialog's event loop goes on, and handles
 * cancelling it. An open question holds the worker at its next CheckCancel; the answer releases
 * it, and after a "yes" a timer closes the dialog once the worker is done. The mutex guards the
 * question and closing flags that this wait depends on.
 */
#include "ui/recover/worker_dialog.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QTimer>
#include <cstdio>

#include "ui/base/message_box.h"
#include "ui/base/recovery_application.h"

CWorkerDialog::CWorkerDialog(std::string cancelKey, int questionWidth, int questionHeight)
    : cancelKey_(std::move(cancelKey)), questionWidth_(questionWidth), questionHeight_(questionHeight) {}

CWorkerDialog::~CWorkerDialog() { StopWorker(); }

void CWorkerDialog::TakeMessages() { messages_ = GetLanguageSection("Messages"); }

std::string CWorkerDialog::MessageText(std::string_view key) const {
  const auto found = messages_.find(key);
  return found == messages_.end() ? std::string() : found->second;
}

void CWorkerDialog::StartWorker(std::function<void()> work) {
  // A finished worker also counts until it is joined, so a second start is ignored.
  if (worker_.joinable()) return;
  closer_ = Closer();
  worker_ = std::thread([this, work = std::move(work)] {
    // An exception leaving a thread's function would end the program; caught here, it still lets
    // the done flag be set.
    try {
      work();
    } catch (...) {
      CRecoveryApplication::ReportCurrentException();
    }
    workerDone_ = true;
    // Queued after the worker's last refresh; dropped when the dialog is gone.
    QMetaObject::invokeMethod(this, [this] { OnWorkerFinished(); }, Qt::QueuedConnection);
  });
}

void CWorkerDialog::StopWorker() {
  // Set before the gate opens, so a worker released by closing reads the cancel.
  cancelRequested_ = true;
  {
    // Without the lock the change could fall between the worker's test and its sleep, and the join
    // would then wait forever.
    std::lock_guard<std::mutex> lock(gateMutex_);
    closing_ = true;
  }
  gateCv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void CWorkerDialog::JoinWorker() {
  if (worker_.joinable()) worker_.join();
}

bool CWorkerDialog::CheckCancel() {
  std::unique_lock<std::mutex> lock(gateMutex_);
  gateCv_.wait(lock, [this] { return !questionOpen_ || closing_; });
  return cancelRequested_.load();
}

void CWorkerDialog::RequestRefresh() {
  // Ten reports before the UI thread runs queue one refresh, not ten.
  if (refreshPending_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        refreshPending_ = false;  // a report after this read queues the next refresh
        Refresh();
      },
      Qt::QueuedConnection);
}

void CWorkerDialog::AskToCancel() {
  if (stopping_ || workerDone_ || !worker_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(gateMutex_);
    questionOpen_ = true;
  }
  CMessageBox box;
  const int answer = box.ShowMessage(MESSAGE_BOX_QUESTION, this, QString::fromStdString(MessageText(cancelKey_)),
                                     questionWidth_, questionHeight_);
  // Stored before the question flag is cleared, so the woken worker sees the answer.
  if (answer == DLG_RESULT_OK) cancelRequested_ = true;
  {
    std::lock_guard<std::mutex> lock(gateMutex_);
    questionOpen_ = false;
  }
  gateCv_.notify_all();
  if (answer == DLG_RESULT_OK) WaitForWorkerThenClose();
}

// The modal loop goes on (painting, no frozen window) while the engine finishes its step.
void CWorkerDialog::WaitForWorkerThenClose() {
  stopping_ = true;
  for (QAbstractButton* button : findChildren<QAbstractButton*>()) button->setEnabled(false);
  auto* timer = new QTimer(this);
  timer->setInterval(50);
  // Polled, since a join here would block the UI thread.
  connect(timer, &QTimer::timeout, this, [this, timer] {
    if (!workerDone_) return;
    timer->stop();
    Close(DLG_RESULT_CANCEL);
  });
  timer->start();
}

bool CWorkerDialog::MessageHandler(QKeyEvent* event) {
  if (event->key() != Qt::Key_Escape) return false;
  return true;  // taken: a running dialog never closes on Esc
}

// Does not close by itself: with no worker running, or once stopping, it does nothing.
void CWorkerDialog::reject() { AskToCancel(); }
