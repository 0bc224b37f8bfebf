#pragma once
// The source page of the main window: fills the disk list from the sources (disk rows with
// their partitions and gaps, then the image files), shows the facts of the selected source,
// adds image files, and follows devices that come and go. A refresh waits while a dialog runs
// (its worker may be using a source's engine); the selection and the collapsed rows survive
// every refresh where their source still exists.
#include <QObject>
#include <QString>
#include <set>
#include <string>
#include <vector>

#include "ui/sources/source_refresher.h"
#include "ui/sources/source_texts.h"

class CMainWnd;
class CDiskListUI;

class CSourcePage : public QObject {
  Q_OBJECT
 public:
  static constexpr int kInfoLabelCount = 10;

  // list may be null (a skin without the list): the page then does nothing.
  CSourcePage(CMainWnd* window, CDiskListUI* list);
  ~CSourcePage() override;

  CDiskListUI* List() const { return list_; }
  CSourceRefresher& Refresher() { return refresher_; }

  // The whole list anew from the machine's disks (once, at "windowinit").
  void FillSourceList();
  // Rows again from the sources as they are now (after a refresh, an added image, a new
  // language); the selected source stays selected.
  void RebuildRows();

  // "itemselect" of the list: the info labels of the selected row's source.
  void ShowSourceInfo();
  // "list_item_dbclick": a disk row or the image files row opens or closes; a source row
  // starts the scan (not in the image mode).
  void OnSourceDoubleClick(int row);
  // Before the page opens after a mode button: image rows shown only outside the image mode,
  // the preferred source selected.
  void PrepareSourceList();
  // BtnLoadImage: the desktop's open dialog for an image file.
  void LoadImageFile();
  // Adds an image source and its row; the row's index (-1 when it could not be added, a path
  // that is no image file (ImageRefusal) among them).
  int AddImageFileRow(const std::string& path);
  // Why the path is refused as an image file, in plain words; "" when it may be added.
  static std::string ImageRefusal(const std::string& path);

  // The row that shows a source, -1 when none does.
  int RowOfItem(const SourceItem* item) const;
  const SourceRow* RowAt(int row) const;
  // The row under the list's selection.
  const SourceRow* SelectedRow() const;

  // Header and label texts again (after a language change).
  void ApplyTexts();

  // How the open dialog asks for a file, opened at `startFolder` (tests answer themselves).
  std::function<QString(QWidget* parent, const QString& startFolder)> chooseImageFile;
  // Where the next open dialog opens: the folder of the image chosen last while it is still
  // a folder, else the desktop user's home.
  QString ImageDialogStart() const;

 private:
  void OnSourcesChanged(SourceItem* arrivedRemovable);
  void SetInfoLabels(const SourceInfoLabels& texts);
  bool GroupCollapsed(const SourceRow& row) const;
  std::string GroupKey(const SourceRow& row) const;

  CMainWnd* window_;
  CDiskListUI* list_;
  CSourceRefresher refresher_;
  std::vector<SourceRow> rows_;
  std::set<std::string> collapsed_;
  std::string lastImageFolder_;
};

// The desktop's open dialog for an image file ("*.img" first, then every file).
QString ChooseImageFileToLoad(QWidget* parent, const QString& startFolder);
