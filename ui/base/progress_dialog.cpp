/*
 * Runs Work() on a worker thread while a modal dialog shows its progress, and ends the dialog with
 * the worker's code. The worker reaches the UI through queued calls: refreshes, questions it waits
 * on, and FinishFromWorker at the end. The user reaches the worker through flags that it reads in
 * CheckCancel, where it also pauses while the cancel question is open. gateMutex_ and gateCv_
 * guard the waits in both directions, and the worker has to be joined before the dialog is
 * destroyed.
 */
#include "ui/base/progress_dialog.h"

#include <QAbstractButton>
#include <QKeyEvent>

#include "platform/win_error.h"
#include "ui/base/message_box.h"
#include "ui/base/recovery_application.h"

CProgressDialog::CProgressDialog(std::string section, std::string cancelKey, int questionWidth,
                                 int questionHeight)
    : CPopUpWnd(WindowOwnership::Creator),
      section_(std::move(section)),
      cancelKey_(std::move(cancelKey)),
      questionWidth_(questionWidth),
      questionHeight_(questionHeight) {
  refreshPause_.setSingleShot(true);
  refreshPause_.setInterval(kRefreshPauseMs);
  connect(&refreshPause_, &QTimer::timeout, this, &CProgressDialog::EndRefreshPause);
}

// Members of a subclass are already destroyed at this point, so a worker that still uses them has
// to be joined earlier.
CProgressDialog::~CProgressDialog() { StopWorker(); }

void CProgressDialog::StopWorker() {
  cancelRequested_ = true;
  {
    std::lock_guard<std::mutex> lock(gateMutex_);
    // Releases a worker waiting in CheckCancel or AskOnUiThread; otherwise the join would wait for
    // an answer that this blocked thread can no longer give. Setting it under the lock keeps the
    // worker from missing the wake-up.
    closing_ = true;
  }
  gateCv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void CProgressDialog::JoinWorker() {
  if (worker_.joinable()) worker_.join();
}

const std::string& CProgressDialog::MessageText(std::string_view key) const {
  // The function returns a reference, so a missing key needs an empty string that outlives the
  // call.
  static const std::string kNone;
  const auto found = messages_.find(key);
  return found == messages_.end() ? kNone : found->second;
}

void CProgressDialog::StartWorkerEarly() {
  if (worker_.joinable()) return;  // one worker per dialog
  // Filled before the thread starts and not refilled by OnWindowInit, so the worker can read the
  // texts without a lock.
  messages_ = GetLanguageSection("Messages");
  worker_ = std::thread([this] { RunWorker(); });
}

// nullopt means the time ran out and the worker goes on. A returned code does not close the
// dialog; the queued FinishFromWorker still does that.
std::optional<int> CProgressDialog::WaitForWorker(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(gateMutex_);
  if (!gateCv_.wait_for(lock, timeout, [this] { return workerDone_.load(); })) return std::nullopt;
  return workerCode_.load();
}

void CProgressDialog::OnWindowInit() {
  if (windowInitDone_) return;
  windowInitDone_ = true;
  const bool startedEarly = worker_.joinable();
  if (!startedEarly) messages_ = GetLanguageSection("Messages");
  ApplyLanguage(section_);
  // A worker started below finds this preparation done; one started early may already be running
  // beside it.
  PrepareWork();
  if (!startedEarly) worker_ = std::thread([this] { RunWorker(); });
}

void CProgressDialog::RunWorker() {
  int code = DLG_RESULT_ERROR;
  try {
    code = Work();
  } catch (...) {
    CRecoveryApplication::ReportCurrentException();
    code = DLG_RESULT_ERROR;
  }
  // The code is stored before workerDone_, so whoever sees the flag set reads the final code.
  workerCode_ = code;
  {
    std::lock_guard<std::mutex> lock(gateMutex_);
    workerDone_ = true;
  }
  gateCv_.notify_all();
  // The dialog lives until this thread is joined, so the queued call always finds it.
  QMetaObject::invokeMethod(this, "FinishFromWorker", Qt::QueuedConnection);
}

// The last figures stay on the dialog as it closes, or as it waits for the user.
void CProgressDialog::FinishFromWorker() {
  if (askingToCancel_) {  // the question's modal loop runs: the dialog must not end under it
    finishAfterQuestion_ = true;
    return;
  }
  // A report may still be waiting for the pause to end, and the dialog could close before that.
  if (reportWaiting_) ApplyRefresh();
  // With stayOpen_ set, finished work leaves the dialog open until the user closes it; stopped
  // work does so only if StayOpenAfterStop agrees.
  workEnded_ = stayOpen_ && (!cancelRequested_ || StayOpenAfterStop());
  try {
    OnWorkerFinished();
  } catch (...) {
    CRecoveryApplication::ReportCurrentException();
  }
  if (!workEnded_) done(workerCode_);
}

// The worker calls this between steps. Work stands still while the user decides, and a yes is seen
// as soon as the wait ends.
int32_t CProgressDialog::CheckCancel() {
  {
    std::unique_lock<std::mutex> lock(gateMutex_);
    gateCv_.wait(lock, [this] { return !questionOpen_ || closing_; });
  }
  return cancelRequested_ ? CancelCode : 0;
}

void CProgressDialog::RequestRefresh() {
  reportWaiting_ = true;
  // refreshPending_ stays set from the first report to the end of the pause. Of three quick
  // reports the first queues a refresh, the other two only set reportWaiting_, and EndRefreshPause
  // shows the newest figures once.
  if (refreshPending_.exchange(true)) return;
  QMetaObject::invokeMethod(this, "ApplyRefresh", Qt::QueuedConnection);
}

void CProgressDialog::ApplyRefresh() {
  // Cleared before Refresh, so a report arriving while it draws counts as new.
  reportWaiting_ = false;
  Refresh();
  refreshPause_.start();
}

// A report that came during the pause is shown now; otherwise the next report queues a refresh.
void CProgressDialog::EndRefreshPause() {
  // Cleared before reportWaiting_ is read: a report arriving in between either queues its own
  // refresh or is picked up here, and the exchange lets only one of the two do it.
  refreshPending_ = false;
  if (reportWaiting_ && !refreshPending_.exchange(true)) ApplyRefresh();
}

// One question at a time: the worker waits for each answer.
int CProgressDialog::AskOnUiThread(const std::function<int()>& ask) {
  {
    std::lock_guard<std::mutex> lock(gateMutex_);
    if (closing_) return DLG_RESULT_CANCEL;
    pendingQuestion_ = ask;
    answerGiven_ = false;
  }
  QMetaObject::invokeMethod(this, "AnswerQuestion", Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(gateMutex_);
  gateCv_.wait(lock, [this] { return answerGiven_ || closing_; });
  pendingQuestion_ = nullptr;
  return answerGiven_ ? answer_ : DLG_RESULT_CANCEL;
}

void CProgressDialog::AnswerQuestion() {
  std::function<int()> ask;
  {
    std::lock_guard<std::mutex> lock(gateMutex_);
    // Copied so that the question runs without the lock. Its modal loop can last long, and other
    // UI code takes the same mutex meanwhile.
    ask = pendingQuestion_;
  }
  int code = DLG_RESULT_CANCEL;
  try {
    if (ask) code = ask();
  } catch (...) {
    CRecoveryApplication::ReportCurrentException();
  }
  {
    std::lock_guard<std::mutex> lock(gateMutex_);
    answer_ = code;
    answerGiven_ = true;
  }
  gateCv_.notify_all();
}

void CProgressDialog::HideForQuestion() {
  reopenAfterHide_ = true;  // hiding a dialog ends its modal run; exec() runs it on
  hide();
}

void CProgressDialog::ShowAgain() { show(); }

int CProgressDialog::exec() {
  for (;;) {
    const int code = QDialog::exec();
    // finished_ tells a real end from a hide. After a hide the loop calls QDialog::exec again,
    // which shows the dialog and keeps it modal.
    if (finished_ || !reopenAfterHide_) return code;
    reopenAfterHide_ = false;
  }
}

void CProgressDialog::done(int code) {
  if (workEnded_) {
    finished_ = true;
    QDialog::done(code);
    return;
  }
  if (worker_.joinable() && !workerDone_) {
    cancelRequested_ = true;  // a close from outside: the worker stops and closes the dialog
    return;
  }
  finished_ = true;
  // Once the worker is done its code wins over the one passed in: a late Close(DLG_RESULT_CANCEL)
  // after successful work still returns DLG_RESULT_OK. The workEnded_ branch above takes the
  // caller's code instead.
  QDialog::done(worker_.joinable() ? workerCode_.load() : code);
}

// Replaces the base version, so "okbtn" does nothing unless a subclass handles it.
void CProgressDialog::OnClick(QObject* sender) {
  const QString name = sender ? sender->objectName() : QString();
  if (name == QLatin1String("closebtn") || name == QLatin1String("cancelbtn")) AskToCancel();
}

QString CProgressDialog::CancelQuestion() const {
  return QString::fromStdString(MessageText(cancelKey_));
}

// Esc never closes a progress dialog.
bool CProgressDialog::MessageHandler(QKeyEvent* event) {
  return event->key() == Qt::Key_Escape;
}

// The window manager's close asks the same question as the cancel button.
void CProgressDialog::reject() { AskToCancel(); }

void CProgressDialog::AskToCancel() {
  // Nothing to ask once a stop was confirmed, the work is over or no worker was started.
  if (stopping_ || workerDone_ || !worker_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(gateMutex_);
    questionOpen_ = true;
  }
  askingToCancel_ = true;
  int answer = DLG_RESULT_CANCEL;
  try {
    CMessageBox box;
    box.PlaceBeside(this);
    answer = box.ShowMessage(MESSAGE_BOX_QUESTION, this, CancelQuestion(), questionWidth_,
                             questionHeight_);
  } catch (...) {
    CRecoveryApplication::ReportCurrentException();
  }
  // The work may have ended while the question was open; a yes then comes too late and the result
  // stands.
  if (answer == DLG_RESULT_OK && !workerDone_) {
    // Set before questionOpen_ is cleared, so the released worker finds the stop at once.
    cancelRequested_ = true;
    stopping_ = true;
    for (QAbstractButton* button : findChildren<QAbstractButton*>()) button->setEnabled(false);
  }
  {
    std::lock_guard<std::mutex> lock(gateMutex_);
    questionOpen_ = false;
  }
  gateCv_.notify_all();
  askingToCancel_ = false;
  // FinishFromWorker put itself off while the question ran, so its work is done now.
  if (finishAfterQuestion_) {
    finishAfterQuestion_ = false;
    FinishFromWorker();
  }
}
