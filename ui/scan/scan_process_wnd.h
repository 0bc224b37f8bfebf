#pragma once
// The scan dialog: its worker makes one engine per chosen source, stores it in the source and
// runs the scan, with stage, percent, remaining time, sectors and files found on the dialog.
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ui/base/skin_contract.h"
#include "ui/base/progress_dialog.h"
#include "ui/sources/source_item.h"

class QLabel;
class QProgressBar;

class CScanProcessWnd : public CProgressDialog {
  Q_OBJECT
 public:
  CScanProcessWnd();
  ~CScanProcessWnd() override;

  QString GetWindowClassName() const override { return QStringLiteral("UIScanProcessWnd"); }
  QString GetSkinFile() const override { return QStringLiteral("xml/ScanProcessWnd.ui"); }
  static std::vector<SkinControl> SkinControls();

  // Set by the creator before the modal run: 0 quick scan, 1 deep scan, and the sources in
  // the order they are scanned (never empty).
  void SetScanMode(int32_t mode) { scanMode_ = mode; }
  int32_t ScanMode() const { return scanMode_; }
  void SetSourceItems(std::vector<SourceItem*> items) { items_ = std::move(items); }
  // Called on the worker with each engine report's position of the progress bar (0-100),
  // before the cancel is looked at (a test holds the worker there to stop a scan at a known
  // point).
  using WorkerReportHook = std::function<void(CScanProcessWnd* dialog, int32_t bar)>;
  void SetWorkerReportHook(WorkerReportHook hook) { reportHook_ = std::move(hook); }

  // Whether the scan ended (after the last source or a cancel) so that its results are
  // collected next; false when no engine could be made.
  bool ScanFinished() const { return finished_.load(); }
  // Whether the user stopped the scan (its list is then partial), and the progress bar's
  // position (0-100) of the source it stopped in.
  bool Stopped() const { return stopped_.load(); }
  int StoppedAtPercent() const { return stoppedAt_.load(); }
  // The stop and resume questions' line of how far the scan got: the dialog's own figure
  // texts ("Progress: 43%", and "Sectors scanned: 1200 / 5000" when the total is known).
  static std::string ProgressLine(const LanguageTexts& messages, int bar, uint64_t done,
                                  uint64_t total);
  // The resume question: its key's text and how far the interrupted scan got.
  static std::string ResumeQuestionText(const LanguageTexts& messages, uint64_t sectorsDone,
                                        uint64_t filesFound);
  // The scan folders of the quick scans this dialog ran, in source order.
  const std::vector<std::string>& QuickScanFolders() const { return quickFolders_; }
  // After a close with DLG_RESULT_ERROR: the source whose engine could not be made, and why.
  const SourceItem* FailedSource() const { return failedSource_; }
  int32_t FailedError() const { return failedError_; }

  // The engines' progress report; context is the dialog.
  static int32_t OnScanProgress(void* context, int32_t percent, int32_t scale,
                                int32_t remainingSeconds, uint64_t done, uint64_t total,
                                uint64_t found, uint32_t reserved);

 protected:
  int Work() override;
  void Refresh() override;
  // The figures from the start, before the worker's first report.
  void PrepareWork() override { Refresh(); }
  QString CancelQuestion() const override;
  // Esc asks the stop question, as the Stop button does.
  bool MessageHandler(QKeyEvent* event) override;
  // Worker: the stage label's text for the source that begins; the figures start afresh.
  void ReportStage(std::string stage);

 private:
  std::string StageText(const SourceItem& item) const;
  void OfferResume(IFileRecoveryParse* engine);

  WorkerReportHook reportHook_;

  struct Snapshot {
    std::string stage;
    int bar = 0;
    int32_t remainingSeconds = -1;
    uint64_t done = 0;
    uint64_t total = 0;
    uint64_t found = 0;
    bool reported = false;
  };

  int32_t scanMode_ = 0;
  std::vector<SourceItem*> items_;
  std::atomic<bool> finished_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<int> stoppedAt_{0};
  std::vector<std::string> quickFolders_;  // worker while it runs, creator afterwards
  const SourceItem* failedSource_ = nullptr;  // the same
  int32_t failedError_ = 0;
  Snapshot snapshot_;                      // under SnapshotMutex()
  std::thread installPing_;                // the first-use notice, off the UI thread
};
