#pragma once
// The pattern of every progress dialog: one worker thread per dialog, started at "windowinit",
// that runs the long operation and closes the dialog with its close code when it ends.
//
//   worker                                   UI thread
//                                            "windowinit": the texts, PrepareWork(), then
//                                              the worker starts
//   engine callback -> CheckCancel()         cancel button -> the dialog's question; while it
//     (waits while the question is open)       is open the worker waits at its next report;
//   fills the snapshot under SnapshotMutex()   "yes" disables the buttons and the dialog waits
//     -> RequestRefresh() (one queued            in its own modal loop for the worker
//        refresh at a time)                  Refresh(): labels from the snapshot, at most
//                                              once per kRefreshPauseMs
//   AskOnUiThread(box) -> waits              the box runs on the UI thread
//   Work() returns the close code            OnWorkerFinished(), then the close (or, for a
//                                              dialog that stays open, the end of its work:
//                                              the user closes it); a work that ends while
//                                              the cancel question is open closes the dialog
//                                              once the question is answered
//
// A dialog that is shown only when its work takes a while starts the worker itself before
// the window exists (StartWorkerEarly), waits a moment for it (WaitForWorker) and shows the
// dialog only when the work still runs; "windowinit" then applies the texts and PrepareWork().
//
// The worker never touches a control. The dialog joins the worker before it is destroyed; a
// subclass whose worker reads its members calls StopWorker() first in its own destructor.
#include <QString>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "ui/base/language_texts.h"
#include "ui/base/pop_up_wnd.h"

class CProgressDialog : public CPopUpWnd {
  Q_OBJECT
 public:
  // The labels change at most this often: enough for the eye, and a fast engine that reports
  // thousands of times a second never keeps the UI thread busy.
  static constexpr int kRefreshPauseMs = 40;

  ~CProgressDialog() override;

  bool CancelRequested() const { return cancelRequested_.load(); }
  bool WorkerDone() const { return workerDone_.load(); }
  // The buttons are disabled once a cancel was confirmed: the dialog waits for the worker.
  bool IsStopping() const { return stopping_; }
  // A dialog that stays open: its work has ended (without a cancel, or after a stop it has
  // something to tell of) and it waits for the user.
  bool WorkEnded() const { return workEnded_; }

  // Ends the modal run only with the worker's own close; any other close asks the worker to
  // stop and waits for it. Once the work of a dialog that stays open has ended, any close
  // ends it with its own code.
  void done(int code) override;
  // The modal run also survives the dialog being hidden for a question of the worker.
  int exec() override;

 protected:
  // `section`: the language section of the window's texts; `cancelKey` and the size: the
  // question that a cancel asks ("Messages" key).
  CProgressDialog(std::string section, std::string cancelKey, int questionWidth,
                  int questionHeight);

  // The operation, on the worker thread; returns the close code. An exception is an error.
  virtual int Work() = 0;
  // UI thread: the labels from the snapshot (read under SnapshotMutex()).
  virtual void Refresh() = 0;
  // UI thread, at "windowinit" once the texts are applied, just before the worker starts (or,
  // after StartWorkerEarly, while it runs).
  virtual void PrepareWork() {}
  // UI thread, once the worker has returned and its last figures are shown; before the close.
  virtual void OnWorkerFinished() {}

  // Called before the modal run: the dialog stays open when its work ends without a cancel
  // (WorkEnded()), until the user closes it. A confirmed cancel still closes it with the
  // worker's code, unless StayOpenAfterStop() says otherwise.
  void StayOpenWhenWorkEnds() { stayOpen_ = true; }
  // UI thread, once the worker has returned after a confirmed cancel: true keeps a dialog that
  // stays open open after the stop too (it has something to tell), its work ended.
  virtual bool StayOpenAfterStop() { return false; }

  // Worker: waits while the cancel question is open; CancelCode once a cancel was confirmed,
  // else 0. The engine callbacks return its answer.
  int32_t CheckCancel();
  // Worker: one refresh is queued unless one is already waiting.
  void RequestRefresh();
  // Worker: runs `ask` on the UI thread and waits for its answer; DLG_RESULT_CANCEL when the
  // dialog goes away first.
  int AskOnUiThread(const std::function<int()>& ask);
  // UI thread, from inside AskOnUiThread: hides the dialog until ShowAgain.
  void HideForQuestion();
  void ShowAgain();

  // The "Messages" texts, taken on the UI thread before the worker started (safe on both).
  const LanguageTexts& Messages() const { return messages_; }
  const std::string& MessageText(std::string_view key) const;

  std::mutex& SnapshotMutex() { return snapshotMutex_; }
  // UI thread: a copy of the worker's snapshot, taken under its lock.
  template <class Snapshot>
  Snapshot CopyOf(const Snapshot& snapshot) {
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    return snapshot;
  }

  // UI thread, before the window is made: takes the "Messages" texts and starts the worker.
  void StartWorkerEarly();
  // UI thread: the worker's close code once it has returned within `timeout`; nothing while it
  // still runs.
  std::optional<int> WaitForWorker(std::chrono::milliseconds timeout);

  // Stops the worker (as a cancel does) and joins it.
  void StopWorker();
  // Waits for the worker to return by itself: after the modal run, before its results are read.
  void JoinWorker();

  void OnWindowInit() override;
  void OnClick(QObject* sender) override;
  bool MessageHandler(QKeyEvent* event) override;
  void reject() override;

  // UI thread: the cancel question; a "yes" stops the worker and the dialog waits for it.
  void AskToCancel();
  // The cancel question's text (the cancel key's text; a dialog may add how far it got).
  virtual QString CancelQuestion() const;

 private:
  void RunWorker();
  // Queued from the worker by name: the call carries nothing, everything it needs is read
  // under the dialog's own locks (so ThreadSanitizer sees every hand-over).
  Q_INVOKABLE void ApplyRefresh();
  Q_INVOKABLE void AnswerQuestion();
  Q_INVOKABLE void FinishFromWorker();
  void EndRefreshPause();

  std::string section_;
  std::string cancelKey_;
  int questionWidth_;
  int questionHeight_;
  LanguageTexts messages_;

  std::thread worker_;
  std::atomic<bool> cancelRequested_{false};
  std::atomic<bool> workerDone_{false};
  std::atomic<bool> refreshPending_{false};  // a refresh is queued, or the pause after one runs
  std::atomic<bool> reportWaiting_{false};   // a report came that no refresh has shown yet
  QTimer refreshPause_;
  std::atomic<int> workerCode_{0};

  // The cancel question and the worker's questions; separate from the snapshot's lock, so
  // that a refresh inside a nested modal loop never waits for the question.
  std::mutex gateMutex_;
  std::condition_variable gateCv_;
  bool questionOpen_ = false;
  bool closing_ = false;
  std::function<int()> pendingQuestion_;  // the worker's question, until the UI thread takes it
  bool answerGiven_ = false;
  int answer_ = 0;

  std::mutex snapshotMutex_;

  // UI thread only.
  bool stopping_ = false;
  bool finished_ = false;
  bool reopenAfterHide_ = false;
  bool stayOpen_ = false;
  bool workEnded_ = false;
  bool windowInitDone_ = false;
  bool askingToCancel_ = false;
  bool finishAfterQuestion_ = false;  // the worker ended while the cancel question was open
};
