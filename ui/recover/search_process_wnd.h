#pragma once
// The search step after a scan: every scanned source's engine is asked, in order, for its
// found files of the chosen types. The worker fills a list that this dialog owns; the creator
// takes it over after the modal run (TakeFoundFiles), so no window member is changed from the
// worker. A cancel keeps what was collected, and the results still show it.
//
//   CSearchProcessWnd search;
//   search.SetSources(sources);              // scanned sources, in order
//   search.SetTypeFilter(page.JoinMasks());  // "*.jpg|*.png"
//   search.CreatePopUp(mainWindow, 370, 200);
//   search.ShowPopUp();
//   if (search.SearchFinished()) results.OnSearchFinished(search.TakeFoundFiles(), filter);
#include <string>
#include <vector>

#include "engine/core/engine_interface.h"
#include "ui/base/skin_contract.h"
#include "ui/base/progress_dialog.h"

class QLabel;
class QProgressBar;
struct SourceItem;

class CSearchProcessWnd : public CProgressDialog {
  Q_OBJECT
 public:
  CSearchProcessWnd();
  ~CSearchProcessWnd() override;
  QString GetWindowClassName() const override { return QStringLiteral("UISearchProcessWnd"); }

  // The sources stay owned by the caller and must outlive the modal run.
  void SetSources(std::vector<SourceItem*> sources) { sources_ = std::move(sources); }
  // The mask text of the type page; kept as the engines' filter text.
  void SetTypeFilter(const std::string& masks);
  const std::string& GetTypeFilter() const { return masks_; }

  // After the modal run: whether the search reached its end (also after a cancel), which is
  // when the results take the list over. False without sources, or when a source had no
  // engine (the collection then ends without results).
  bool SearchFinished() {
    JoinWorker();
    return finished_;
  }
  bool Cancelled() {
    JoinWorker();
    return cancelled_;
  }
  // The records the scanned engines hold (every folder, type and copy among them): what the
  // scan dialog counted as found.
  uint64_t ScannedRecords() {
    JoinWorker();
    return scannedRecords_;
  }
  RecordList TakeFoundFiles() {
    JoinWorker();
    return std::move(found_);
  }

  // The stage text of a source (the "Messages" texts MSG1201 to MSG1203).
  static std::string StageText(const SourceItem& source, const LanguageTexts& messages);

  static std::vector<SkinControl> SkinControls();

 protected:
  void PrepareWork() override;
  int Work() override;
  void Refresh() override;

 private:
  static int32_t OnSearchProgress(void* context, int32_t percent, int32_t reserved);

  std::vector<SourceItem*> sources_;
  std::string masks_;
  RecordList found_;         // the worker's until it has returned
  bool finished_ = false;    // written by the worker, read after the join
  bool cancelled_ = false;
  uint64_t scannedRecords_ = 0;

  struct Snapshot {
    std::string stage;
    int percent = 0;
  } snapshot_;  // under SnapshotMutex()

  QLabel* stage_ = nullptr;
  QLabel* percent_ = nullptr;
  QProgressBar* progress_ = nullptr;
};
