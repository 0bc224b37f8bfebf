#pragma once
// The image-creation dialog: its worker copies a whole disk, or one partition of it, sector by
// sector into an image file, with percent, speed, remaining time, sectors and unreadable
// sectors on the dialog.
#include <QString>
#include <chrono>
#include <functional>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/devices/disk_image_copier.h"
#include "ui/base/skin_contract.h"
#include "ui/base/progress_dialog.h"
#include "ui/sources/source_item.h"

class CCreateImageProcessWnd : public CProgressDialog {
  Q_OBJECT
 public:
  CCreateImageProcessWnd();
  ~CCreateImageProcessWnd() override;

  QString GetWindowClassName() const override { return QStringLiteral("UIScanProcessWnd"); }
  QString GetSkinFile() const override { return QStringLiteral("xml/CreateImageProcessWnd.ui"); }
  static std::vector<SkinControl> SkinControls();

  // Set by the creator: the file to write and either a whole disk or one partition.
  void SetImagePath(std::string path) { imagePath_ = std::move(path); }
  std::string GetImagePath() const { return imagePath_; }
  void SetDiskIndex(int32_t disk) { diskIndex_ = disk; }
  void SetPartition(SourceItem* item) { partitions_ = {item}; }

  // What the copy did (read after the modal run).
  int32_t CopyResult() const { return copyResult_; }
  uint64_t UnreadableSectors() const { return unreadable_; }
  // The disk stopped answering: the image holds the bytes copied before, and is partial.
  bool SourceStoppedAnswering() const { return sourceGone_; }
  uint64_t CopiedBytes() const { return copiedBytes_; }

  static int32_t OnImageProgress(void* context, int32_t percent, uint64_t done, uint64_t total,
                                 int32_t remainingSeconds);

  // Called on the worker at each report of the copy, before the cancel is looked at (so a
  // caller can hold the copy at a point of its choice); none by default.
  using WorkerReportHook = std::function<void(CCreateImageProcessWnd* dialog, uint64_t sectorsDone)>;
  void SetWorkerReportHook(WorkerReportHook hook) { reportHook_ = std::move(hook); }

 protected:
  int Work() override;
  void Refresh() override;
  // The figures from the start, before the worker's first report.
  void PrepareWork() override { Refresh(); }
  // Worker: the stage label's text.
  void ReportStage(std::string stage);

 private:
  struct Snapshot {
    std::string stage;
    int32_t percent = 0;
    uint64_t done = 0;
    uint64_t total = 0;
    int32_t remainingSeconds = -1;
    uint64_t bytesPerSecond = 0;
    uint64_t unreadable = 0;
    bool reported = false;
  };

  std::string imagePath_;
  int32_t diskIndex_ = -1;
  std::vector<SourceItem*> partitions_;

  // Worker only while it runs.
  DiskImageJob job_;
  std::chrono::steady_clock::time_point started_;
  int32_t copyResult_ = 0;
  uint64_t unreadable_ = 0;
  bool sourceGone_ = false;
  uint64_t copiedBytes_ = 0;

  WorkerReportHook reportHook_;
  Snapshot snapshot_;  // under SnapshotMutex()
};
