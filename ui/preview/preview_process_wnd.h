#pragma once
// The small modal dialog that extracts a found file for its preview on a worker thread, shows
// the progress and can be cancelled (after a question).
//
//   PreviewData data;
//   if (CPreviewProcessWnd::Run(window, record, &data, environment) == DLG_RESULT_OK) show data
//
// The extraction and a document's conversion run on the worker. One that ends within
// kQuietMilliseconds is never shown a dialog for (a click on a small file shows its preview
// without a window flashing up); a longer one gets the dialog.
#include <mutex>
#include <optional>
#include <vector>

#include "ui/base/progress_dialog.h"
#include "ui/base/skin_contract.h"
#include "ui/preview/preview_extraction.h"

class QEventLoop;

class CPreviewProcessWnd : public CProgressDialog {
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
  int Work() override;
  void Refresh() override;
  void PrepareWork() override;
  void OnClick(QObject* sender) override;

 private:
  static int32_t OnPreviewProgress(void* context, int32_t percent, int32_t reserved);
  // UI thread: the worker's close code once it returns within kQuietMilliseconds, nothing when
  // it still runs. The event loop runs meanwhile (user input aside): the window never stalls.
  std::optional<int> WaitQuietly();
  // Worker, as it ends: ends the quiet wait at once.
  void WakeQuietWait();
  static constexpr int kWakeMilliseconds = 50;

  std::mutex quietMutex_;
  QEventLoop* quietLoop_ = nullptr;  // under quietMutex_

  // Read by the worker; set before it starts.
  FoundFileRecord record_;
  PreviewData* target_;
  PreviewEnvironment environment_;

  int snapshotPercent_ = 0;  // under SnapshotMutex()
};
