#pragma once
// The result page: the type tree (six categories, one child per extension group), the file
// list of the selected group (check box, name, size, times, path, type), its pages, the
// check-all header item, the checked-files summary and the recover button. Every view reads
// the one results object (CFoundFileResults) by index, and the list, the tree and the marks
// are replaced together, so no row or node can name a found file that is gone.
//
// The main window builds the page's layout ("xml/RecoverFile.ui") and hands its root here,
// with the window that holds SelectedFileInfo and BtnRecover (looked up under the page first,
// then under the window). UI thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/base/skin_contract.h"
#include "ui/controls/control_notification.h"
#include "ui/results/found_file_results.h"
#include "ui/results/recover_run.h"

class CColumnStretch;
class CFileTreeUI;
class CListUI;
class CPaginationUI;
class CTreeNodeUI;
class QAbstractButton;
class QLabel;
class QTextEdit;
class QWidget;
class SourceItems;
struct SourceItem;

class CResultsPage : public QObject {
  Q_OBJECT
 public:
  // Rows of the file list per page; a group with more rows shows the pagination bar.
  static constexpr size_t kFilePageSize = 1000;

  CResultsPage(QWidget* pageRoot, QWidget* window, CFoundFileResults* results, SourceItems* sources,
               QObject* parent = nullptr);
  ~CResultsPage() override;

  // The search step over the scanned sources (in order): the old results, marks, tree and
  // list go first; the search dialog runs modally; its list is taken over when the search
  // reached its end (also after a cancel). False (old results kept) without sources.
  bool RunSearch(const std::vector<SourceItem*>& sources, const FileTypeFilter& filter);
  // A search result: grouped, the tree rebuilt, the first group shown.
  void OnSearchFinished(RecordList found, const FileTypeFilter& filter);
  // Empties the list, the tree and the results together.
  void Clear();
  // Before the search after a scan: whether the user stopped that scan (at which percent), and
  // whether scanning the source again goes on from there (a deep scan). The page then says
  // that its list is partial.
  struct ScanStop {
    int percent = 0;
    bool resumable = false;
  };
  void SetScanStop(std::optional<ScanStop> stop);
  // The lines under the list: how much of the scan's finds the list leaves out and why, and a
  // stopped scan's partial list (hidden when there is nothing to say).
  QLabel* NotesLabel() const { return notes_; }
  // Whether checked files wait that no recovery has saved a file of since they were checked
  // (closing the window would lose a scan that may have taken hours).
  bool HasUnrecoveredCheckedFiles() const;
  // The header, category and summary texts again (after a language change).
  void ApplyTexts();

  // BtnRecover: the folder, the confirmation for a folder on a scanned source, the recover
  // dialog. Also callable by the main window's own button.
  void RecoverCheckedFiles();
  // A window that routes BtnRecover's click itself (to RecoverCheckedFiles) asks the page not
  // to follow the button's click as well: one click, one recovery.
  void LeaveRecoverClickToWindow();
  // The folder chosen last (without a trailing "/").
  const std::string& RecoverFolder() const { return recoverFolder_; }
  // A folder chosen elsewhere (the preview window's recovery of one file); the next
  // recovery's chooser starts there.
  void SetRecoverFolder(std::string folder) { recoverFolder_ = std::move(folder); }
  // The results of the last recovery.
  const RecoverRunSummary& LastRecovery() const { return lastRecovery_; }

  // Called when new results are in, before the tree is built and its first group shown (and
  // previewed): the window opens its results step here.
  std::function<void()> resultsReady;
  // Replaceable steps (the tests give their own): the folder chooser (default QFileDialog)
  // and the check whether a folder lies on a scanned source (default by volume identity).
  std::function<QString()> chooseFolder;
  std::function<const SourceItem*(const std::string& folder)> findScannedSource;

  // The record of the list's selected row, null when none.
  const FoundFileRecord* SelectedRecord() const;
  // Copies of the records of the list's rows (every page), in the order shown.
  RecordList ListedRecords() const;
  // Views, for the main window and the tests.
  CFileTreeUI* TypeTree() const { return tree_; }
  CListUI* FileList() const { return list_; }
  CPaginationUI* Pages() const { return pages_; }
  QLabel* SummaryLabel() const { return summary_; }
  // The line that says a scan's cap on found files cut the list (hidden otherwise).
  QLabel* CapNoticeLabel() const { return capNotice_; }
  QAbstractButton* RecoverButton() const { return recoverButton_; }
  CTreeNodeUI* CategoryNode(FileTypeCategory category) const { return categoryNodes_[static_cast<size_t>(category)]; }
  // The tree node of a group, null when the group has none.
  CTreeNodeUI* GroupNode(uint32_t group) const;
  // The first row of the shown page within the whole list.
  size_t PageFirstRow() const { return pageFirst_; }

  static std::vector<SkinControl> SkinControls();

 private:
  class RowTexts;

  void MakeHeader();
  void MakeCategoryNodes();
  static void GrowWithTheWindow(QWidget* tree);
  void BuildTree();
  void ShowGroup(uint32_t group);
  void ShowPage(size_t page);
  void OnTreeNotified(const ControlNotification& n);
  void OnListNotified(const ControlNotification& n);
  void OnHeaderClick(int column);
  void OnRowCheckClicked(int row);
  void OnNodeChecked(CTreeNodeUI* node);
  // The views after a change of the marks.
  void SyncMarks();
  void SyncGroupNode(uint32_t group);
  void SyncRows();
  void SyncCheckAll();
  void UpdateCheckedSummary();
  void UpdateCapNotice();
  void UpdateNotes();
  void UpdateHeaderTexts();
  void FitColumnsToTexts();
  std::string Message(std::string_view key) const;
  bool LeaveOutFilesOfGoneSources(RecordList* records) const;

  CFoundFileResults* results_;
  SourceItems* sources_;
  QPointer<QWidget> window_;
  CFileTreeUI* tree_ = nullptr;
  CListUI* list_ = nullptr;
  CColumnStretch* columnStretch_ = nullptr;  // the list's child
  CPaginationUI* pages_ = nullptr;
  QLabel* summary_ = nullptr;
  QLabel* capNotice_ = nullptr;
  uint32_t capReached_ = 0;  // the largest cap that cut a searched source's list, 0: none
  QTextEdit* preview_ = nullptr;
  QAbstractButton* recoverButton_ = nullptr;
  QMetaObject::Connection recoverClick_;
  std::array<CTreeNodeUI*, kFileTypeCategoryCount> categoryNodes_{};
  std::vector<CTreeNodeUI*> groupNodes_;  // by group
  std::unique_ptr<RowTexts> rowTexts_;
  size_t pageFirst_ = 0;
  std::string recoverFolder_;
  RecoverRunSummary lastRecovery_;
  bool building_ = false;
  QLabel* notes_ = nullptr;
  std::optional<ScanStop> scanStop_;
  uint64_t leftOut_ = 0;         // records of the scanned engines that the search did not list
  uint64_t unreadable_ = 0;      // sectors the scanned engines could not read
  bool sourceGone_ = false;      // a scanned source stopped answering
  bool marksRecovered_ = false;  // a recovery saved a file since the marks last changed
};
