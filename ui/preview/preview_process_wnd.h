#pragma once
// The small modal dialog that extracts a found file for its preview on a worker thread, shows
// the progress and can be cancelled (after a question).
//
//   PreviewData data;
//   if (CPreviewProcessWnd::Run(window, record, &data, environment) == DLG_RESULT_OK) show data
//
// An extraction that ends within kQuietMilliseconds is never shown a dialog for (a click on a
// small file shows its preview without a window flashing up); a longer one gets the dialog.
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "ui/base/pop_up_wnd.h"
#include "ui/base/skin_contract.h"
#include "ui/preview/preview_extraction.h"

class QLabel;
class QProgressBar;

class CPreviewProcessWnd : public CPopUpWnd {
  Q_OBJECT
 public:
  CPreviewProcessWnd(const FoundFileRecord& record, PreviewData* target,
                     PreviewEnvironment environment);
  // Stops and joins the worker: the target is complete or abandoned once the dialog is gone.
  ~CPreviewProcessWnd() override;
  QString GetWindowClassName() const override { return QStringLiteral("UIPreviewProcessWnd"); }

  static constexpr int kQuietMilliseconds = 250;

  // The extraction started, and once it has run kQuietMilliseconds the dialog over parent at
  // 370 x 200, run modally and deleted. DLG_RESULT_OK: the target is
  // filled (also when the engine failed: it then holds what the engine left); DLG_RESULT_CANCEL:
  // the user stopped it and the target is not to be shown.
  static int Run(QWidget* parent, const FoundFileRecord& record, PreviewData* target,
                 const PreviewEnvironment& environment);

  static std::vector<SkinControl> SkinControls();

 protected:
  void OnWindowInit() override;
  void OnClick(QObject* sender) override;
  bool MessageHandler(QKeyEvent* event) override;

 private:
  static int32_t OnPreviewProgress(void* context, int32_t percent, int32_t reserved);
  void StartWorker();
  // True when the worker ended within the time; its close code is then in closeCode_.
  bool WaitForWorker(int milliseconds);
  void AskToCancel();
  void ApplyProgress();

  FoundFileRecord record_;
  PreviewData* target_;
  PreviewEnvironment environment_;
  QLabel* fileName_ = nullptr;
  QLabel* stage_ = nullptr;
  QLabel* percent_ = nullptr;
  QProgressBar* progress_ = nullptr;
  std::string progressText_;  // MSG0901, taken on the UI thread

  std::atomic<bool> cancelRequested_{false};
  std::atomic<bool> workerDone_{false};
  std::atomic<int> closeCode_{DLG_RESULT_OK};
  std::mutex doneLock_;
  std::condition_variable doneSignal_;
  // Held by the UI thread while the cancel question is open: the worker waits at its next
  // progress report until the user has answered.
  std::mutex questionLock_;
  // The last percent the worker reported, applied by one queued refresh at a time.
  std::mutex snapshotLock_;
  int snapshotPercent_ = 0;
  bool refreshQueued_ = false;
  std::thread worker_;
};
