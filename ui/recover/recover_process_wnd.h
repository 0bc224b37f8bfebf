#pragma once
// The recovery of the checked files into the chosen folder, behind a progress window: the
// worker runs CRecoverRun (category sub-folders, names created new, one result per file, the
// run going on after a failure); the window shows the current file, the counts, and a detail
// list with a row per finished file (failed ones at the top, in red, every text escaped).
// The dialog stays open when the work has ended, until the user closes it.
//
//   CRecoverProcessWnd recover;
//   recover.SetRecords(results.CheckedRecords());
//   recover.SetTargetFolder(folder);
//   recover.SetEngineLookup([&](uint16_t key) { return sources.FindEngineByDriveLetter(key); });
//   recover.CreatePopUp(mainWindow, 500, 220);
//   recover.ShowPopUp();
#include <QSize>
#include <chrono>
#include <string>
#include <vector>

#include "services/presentation_helpers.h"  // GroupedDigits
#include "ui/base/skin_contract.h"
#include "ui/base/progress_dialog.h"
#include "ui/recover/folder_opener.h"
#include "ui/results/recover_run.h"

// The heading of an ended run: finished (some files may have failed), or failed altogether,
// with the reason when every file failed for the same one. From the window's language section.
struct RecoverEndTexts {
  std::string title;
  std::string description;
};
RecoverEndTexts RecoverEndTextsOf(const RecoverRunSummary& run, const LanguageTexts& section);
// A stopped run: the heading names the file the stop cut short (its path on a line of its own)
// and how far it got, and how many of the checked files were not recovered, the first of them
// by name. The detail row of the file cut short says how far it got too.
RecoverEndTexts RecoverStopTexts(const RecoverRunSummary& run, const LanguageTexts& section);
std::string RecoverCutShortStatus(const RecoverCutShort& file, const LanguageTexts& section);

class CListUI;
class QAbstractButton;
class QLabel;
class QProgressBar;

class CRecoverProcessWnd : public CProgressDialog {
  Q_OBJECT
 public:
  CRecoverProcessWnd();
  ~CRecoverProcessWnd() override;
  QString GetWindowClassName() const override { return QStringLiteral("UIRecoverProcessWnd"); }

  void SetRecords(RecordList records) { records_ = std::move(records); }
  // The chosen folder, without a trailing "/".
  void SetTargetFolder(std::string folder) { target_ = std::move(folder); }
  const std::string& TargetFolder() const { return target_; }
  // What "Open Folder" starts (tests give a stand-in for the desktop's opener).
  CFolderOpener& FolderOpener() { return folderOpener_; }
  // The engine of a record's source (its drive-letter field); null when the source is gone.
  void SetEngineLookup(EngineForDriveLetter engines) { engines_ = std::move(engines); }

  // After the modal run: every file's result, in the order they finished.
  const RecoverRunSummary& Summary() {
    JoinWorker();
    return summary_;
  }
  bool DetailShown() const { return detailShown_; }

  static std::vector<SkinControl> SkinControls();

 protected:
  void PrepareWork() override;
  int Work() override;
  void Refresh() override;
  void OnWorkerFinished() override;
  // A stop that cut a file or left checked files has something to tell.
  bool StayOpenAfterStop() override { return Summary().cutShort.has_value() || Summary().notRecovered != 0; }
  void OnClick(QObject* sender) override;
  bool MessageHandler(QKeyEvent* event) override;
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool OnRunProgress(const RecoverRunProgress& progress);
  void AddDetailRow(const RecoverFileResult& result);
  void ShowTheEnd(const RecoverRunSummary& run);
  void ShowTheStop(const RecoverRunSummary& run);
  void SetHeading(const RecoverEndTexts& texts);
  void ShowTimeLeft(const RecoverRunProgress& progress);
  // The close code of an ended run: a stopped one was cancelled.
  int EndedCode() { return Summary().cancelled ? DLG_RESULT_CANCEL : DLG_RESULT_OK; }
  void ToggleDetail();
  void OfferOpenFolder(bool filesInFolder);
  void FitDetailColumns();
  void WidenForDetails();
  void CentreOverParent();
  void OpenTargetFolder();
  // The box that gives the folder's path, after the text of `key`.
  void ShowFolderBox(std::string_view key, const char* fallback);

  RecordList records_;
  std::string target_;
  EngineForDriveLetter engines_;
  std::string folderInTheWayText_;  // read on the UI thread for the worker's run
  RecoverRunSummary summary_;  // the worker's until it has returned

  struct Snapshot {
    RecoverRunProgress progress;
    std::vector<RecoverFileResult> newRows;
  } snapshot_;  // under SnapshotMutex()

  bool detailShown_ = false;
  int statusNeed_ = 0;  // the widest status of the detail list, in pixels
  QSize initialSize_;
  QLabel* current_ = nullptr;
  QLabel* recovered_ = nullptr;
  QLabel* percent_ = nullptr;
  QLabel* time_ = nullptr;  // the time left, once it can be estimated
  std::chrono::steady_clock::time_point started_;
  QProgressBar* progress_ = nullptr;
  QAbstractButton* openButton_ = nullptr;
  QAbstractButton* finishButton_ = nullptr;
  QAbstractButton* cancelButton_ = nullptr;
  QAbstractButton* detailButton_ = nullptr;
  CListUI* detailList_ = nullptr;
  QObject* detailViewport_ = nullptr;  // compared only: its events come also as it goes
  CFolderOpener folderOpener_;
};
