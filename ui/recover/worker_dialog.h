#pragma once
// A modal dialog with one worker thread, started at "windowinit". The worker never touches a
// control: it fills its dialog's snapshot under SnapshotMutex() and asks for one queued
// Refresh(). A cancel asks a question on the UI thread; meanwhile the worker waits at its next
// report (CheckCancel), and after a "yes" the dialog waits for the worker in its own modal
// loop (the buttons disabled), then closes with DLG_RESULT_CANCEL. The worker is joined
// before the dialog is destroyed.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "ui/base/language_texts.h"
#include "ui/base/pop_up_wnd.h"

class QTimer;

class CWorkerDialog : public CPopUpWnd {
  Q_OBJECT
 public:
  ~CWorkerDialog() override;

  bool CancelRequested() const { return cancelRequested_.load(); }
  bool WorkerDone() const { return workerDone_.load(); }

 protected:
  // `cancelKey`: the "Messages" key of the cancel question, asked in a box of that size.
  CWorkerDialog(std::string cancelKey, int questionWidth, int questionHeight);

  // Starts the worker (once). It runs `work`, then marks itself done.
  void StartWorker(std::function<void()> work);
  // Worker: closes the dialog (queued to the UI thread).
  void CloseFromWorker(int code) const { closer_.Close(code); }
  // Worker: waits while the cancel question is open; true once a cancel was confirmed.
  bool CheckCancel();
  // Worker: one refresh is queued unless one is already waiting.
  void RequestRefresh();
  // UI thread: the controls from the snapshot.
  virtual void Refresh() = 0;
  // UI thread, after the worker has returned (queued behind its last refresh).
  virtual void OnWorkerFinished() {}

  // UI thread: the question; a "yes" stops the worker and closes with DLG_RESULT_CANCEL once
  // it has returned.
  void AskToCancel();
  // Stops the worker (as a cancel does) and joins it.
  void StopWorker();
  // Waits for the worker to return by itself.
  void JoinWorker();

  // "Messages" texts, taken on the UI thread before the worker started.
  const LanguageTexts& Messages() const { return messages_; }
  std::string MessageText(std::string_view key) const;
  void TakeMessages();

  std::mutex& SnapshotMutex() { return snapshotMutex_; }

  // Esc never closes the dialog while the worker runs; the window manager's close asks.
  bool MessageHandler(QKeyEvent* event) override;
  void reject() override;

 private:
  void WaitForWorkerThenClose();

  std::string cancelKey_;
  int questionWidth_, questionHeight_;
  LanguageTexts messages_;
  std::thread worker_;
  CDialogCloser closer_;
  std::atomic<bool> cancelRequested_{false};
  std::atomic<bool> workerDone_{false};
  std::atomic<bool> refreshPending_{false};
  std::mutex gateMutex_;
  std::condition_variable gateCv_;
  bool questionOpen_ = false;
  bool closing_ = false;
  std::mutex snapshotMutex_;
  bool stopping_ = false;  // UI thread
};
