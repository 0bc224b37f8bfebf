#pragma once
// The main window's two long operations: the scan of the chosen sources (the scan dialog)
// and the copy of a disk or partition into an image file (the image-creation dialog). Both
// run on the UI thread and return when their dialogs have closed.
//
// The main window keeps one launcher and calls, per button:
//   BtnScan:        ScanOutcome o = launcher.StartScan(this, ScanSourcesOfRow(items, row), mode);
//                   if (o.finished) OnScanFinished();   // collect the results by type
//   BtnCreateImage: ImageOutcome o = launcher.CreateImage(this, ImageSourceOfRow(row));
//                   if (o.addedImage) { leave image mode, show the new image's row selected
//                                       (items.Selected()), open the file-type page }
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/scan/create_image_process_wnd.h"
#include "ui/scan/image_target.h"
#include "ui/scan/scan_process_wnd.h"
#include "ui/sources/source_items.h"
#include "ui/sources/source_texts.h"

class QWidget;

// The question after an image copy, whether to scan the image now: it says how many sectors
// could not be read, and when the disk stopped answering that the image is partial.
std::string ImageReadyQuestion(bool sourceGone, uint64_t unreadableSectors, uint64_t copiedBytes);

struct ScanOutcome {
  bool started = false;  // false: no source was chosen (the user was told)
  int closeCode = 0;     // the scan dialog's DialogResult
  bool finished = false; // the scan ended (also after a cancel): its results are collected next
  bool stopped = false;  // the user stopped it, at this percent of the source it was in
  int stoppedAtPercent = 0;
};

struct ImageOutcome {
  int closeCode = 0;              // the image dialog's DialogResult; 0 when none ran
  std::string imagePath;
  SourceItem* addedImage = nullptr;  // the new image source, now the selected one
};

// The sources that a row of the source list stands for, in row order: a partition or image
// row its own (an image of a whole disk its partitions), a disk row every source of the disk,
// the image files row those of every image.
std::vector<SourceItem*> ScanSourcesOfRow(const SourceItems& items, const SourceRow& row);
// What an image of the row copies: a disk row the whole disk, a partition row the partition;
// nothing for image rows and their partitions.
ImageSource ImageSourceOfRow(const SourceRow& row);

class CScanLauncher {
 public:
  explicit CScanLauncher(SourceItems* items);

  // Called before an engine of an earlier scan is deleted: found files of it must leave the
  // window first.
  std::function<void()> onDropResults;
  // Asks for the image file, proposing `proposed` (a path: the proposed name in the folder
  // chosen last, else in the desktop user's home; or a refused path); an empty answer cancels.
  // By default the desktop's save dialog.
  std::function<QString(QWidget* parent, const QString& proposed)> chooseImageFile;
  // Handed to every scan dialog (see CScanProcessWnd::SetWorkerReportHook); none by default.
  CScanProcessWnd::WorkerReportHook workerReportHook;
  // Handed to every image dialog (see CCreateImageProcessWnd::SetWorkerReportHook).
  CCreateImageProcessWnd::WorkerReportHook imageWorkerReportHook;

  ScanOutcome StartScan(QWidget* parent, const std::vector<SourceItem*>& sources,
                        int32_t scanMode);
  ImageOutcome CreateImage(QWidget* parent, const ImageSource& source);

  bool IsScanning() const { return scanning_; }
  int32_t LastScanMode() const { return lastScanMode_; }
  // After a quick scan, the scan folders it filled (one per source); empty after a deep scan.
  const std::vector<std::string>& LastQuickScanFolders() const { return lastQuickFolders_; }

 private:
  void DropLastScan();
  QString AskImagePath(QWidget* parent, const QString& proposed);

  SourceItems* items_;
  std::vector<uint16_t> lastScanKeys_;
  int32_t lastScanMode_ = 1;
  std::vector<std::string> lastQuickFolders_;
  std::string lastImageFolder_;  // where the last image was made
  bool scanning_ = false;
};

// The save dialog's first proposal: the image's proposed name with ".img" (the name may hold a
// "." of its own, "128.00 MB", which hides a missing extension from the dialog) in `folder`.
QString ProposedImagePath(const std::string& folder, const ImageSource& source);

// The desktop's save dialog for an image file ("*.img", ".img" added when missing).
QString ChooseImageFileWithDialog(QWidget* parent, const QString& proposed);
