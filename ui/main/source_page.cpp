#include "ui/main/source_page.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <algorithm>

#include "platform/desktop_user_home.h"
#include "platform/device_file.h"
#include "ui/base/message_box.h"
#include "ui/base/language_texts.h"
#include "ui/controls/inline_markup.h"
#include "ui/controls/tree_list.h"
#include "ui/main/main_wnd.h"
#include "ui/controls/column_stretch.h"
#include "ui/controls/elided_text.h"

namespace {

constexpr int kRowHeight = 30;
// The name column cuts long names with an ellipsis on one line.
constexpr int32_t kNameColumnFormat = 0x8024;

struct HeaderColumn {
  const char* name;
  const char* key;  // section "MainWnd"
  const char* placeholder;
  int width;
};
constexpr HeaderColumn kColumns[] = {
    {"ColName", "ColName", "Name", 330},
    {"ColType", "ColType", "File System", 210},
    {"ColSize", "ColSize", "Size", 110},
};

QString Text(const std::string& text) { return QString::fromStdString(text); }

QString HeaderText(const HeaderColumn& column) {
  const std::string own = GetLanguageText("MainWnd", column.key);
  return own.empty() ? QString::fromLatin1(column.placeholder) : Text(own);
}

}  // namespace

QString ChooseImageFileToLoad(QWidget* parent, const QString& startFolder) {
  return QFileDialog::getOpenFileName(parent, QString(), startFolder,
                                      QStringLiteral("Image Files (*.img);;All Files(*.*)"));
}

CSourcePage::CSourcePage(CMainWnd* window, CDiskListUI* list)
    : chooseImageFile(ChooseImageFileToLoad), window_(window), list_(list), refresher_(&window->Sources()) {
  connect(&refresher_, &CSourceRefresher::SourcesChanged, this, &CSourcePage::OnSourcesChanged);
  // A source that goes leaves the selection with it; the results of its engine are the
  // results page's to drop.
  if (list_ == nullptr) return;
  list_->SetSingleSelect(true);
  // A partition's picture sits 28 pixels in (its dest), which indents it under its disk.
  list_->ApplyAttribute(QStringLiteral("itemiconimgsize"), QStringLiteral("50,24"));
  list_->ApplyAttribute(QStringLiteral("itemtextpadding"), QStringLiteral("4,0,4,0"));
  list_->SetFixedRowHeight(kRowHeight);
  for (const HeaderColumn& column : kColumns) {
    list_->AddHeaderItem(QString::fromLatin1(column.name), HeaderText(column), column.width);
  }
  // Wider than the layout (a maximized window), every column shares the room.
  std::vector<int> widths;
  for (const HeaderColumn& column : kColumns) widths.push_back(column.width);
  new CColumnStretch(list_, widths, {0, 1, 2});
}

CSourcePage::~CSourcePage() = default;

void CSourcePage::ApplyTexts() {
  if (list_ == nullptr) return;
  for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i) {
    list_->SetHeaderItemText(i, HeaderText(kColumns[i]));
  }
  RebuildRows();
}

void CSourcePage::FillSourceList() {
  window_->Sources().Refresh(SourceRefreshKind::kFullBuild);
  window_->Sources().Select(nullptr);  // nothing is chosen before a mode is
  RebuildRows();
}

std::string CSourcePage::GroupKey(const SourceRow& row) const {
  if (row.kind == SourceRowKind::kImageGroup) return "images";
  if (row.kind == SourceRowKind::kImage && row.item != nullptr)
    return "image:" + std::to_string(row.item->engineKey);
  for (const SourceDisk& disk : window_->Sources().Disks()) {
    if (disk.diskNumber == row.diskNumber) return "disk:" + disk.devicePath;
  }
  return "disk#" + std::to_string(row.diskNumber);
}

bool CSourcePage::GroupCollapsed(const SourceRow& row) const {
  return collapsed_.count(GroupKey(row)) != 0;
}

void CSourcePage::RebuildRows() {
  if (list_ == nullptr) return;
  const SourceItem* selected = window_->Sources().Selected();
  // Collapsed groups stay collapsed.
  for (size_t i = 0; i < rows_.size(); ++i) {
    const CListExUI::Node* node = list_->GetRowNode(static_cast<int>(i));
    if (node == nullptr || !node->HasChildren()) continue;
    if (node->expanded) {
      collapsed_.erase(GroupKey(rows_[i]));
    } else {
      collapsed_.insert(GroupKey(rows_[i]));
    }
  }
  list_->RemoveAllChildren();
  rows_ = BuildSourceRows(window_->Sources(), MessagesLookup());
  // The last row of each level is the parent of the rows one level below it.
  std::vector<CListExUI::Node*> parents;
  std::vector<CListExUI::Node*> nodes;
  for (size_t i = 0; i < rows_.size(); ++i) {
    const SourceRow& row = rows_[i];
    const size_t level = std::min(static_cast<size_t>(row.level), parents.size());
    parents.resize(level);
    CListExUI::Node* node =
        list_->AddRow(level == 0 ? nullptr : parents.back(), static_cast<quintptr>(i));
    if (node == nullptr) continue;
    parents.push_back(node);
    nodes.push_back(node);
    const int r = node->row;
    list_->SetColumnText(r, 0, Text(row.name), row.level >= 1 ? kNameColumnFormat : -1);
    list_->SetColumnText(r, 1, Text(row.type));
    list_->SetColumnText(r, 2, Text(row.size));
    if (!row.icon.empty()) {
      list_->SetColumnIcon(r, 0, Text(row.icon));
      list_->SetColumnSelectedIcon(r, 0, Text(row.icon));
    }
    if (!row.userData.empty()) list_->SetRowUserData(r, Text(row.userData));
  }
  for (CListExUI::Node* node : nodes) {
    if (!node->HasChildren()) continue;
    const SourceRow& row = rows_[static_cast<size_t>(list_->GetRowTag(node->row))];
    list_->ExpandNode(node, !GroupCollapsed(row));
  }
  // Images (and their partitions) are no source of an image.
  if (window_->ImageMode() != 0) {
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].kind == SourceRowKind::kImageGroup ||
          (rows_[i].item != nullptr && rows_[i].item->InImageFile())) {
        list_->SetRowVisible(static_cast<int>(i), false);
      }
    }
  }
  const int row = RowOfItem(selected);
  if (row >= 0 && list_->IsRowVisible(row)) {
    list_->SelectSingleItem(row);
  } else {
    window_->Sources().Select(nullptr);
  }
}

int CSourcePage::RowOfItem(const SourceItem* item) const {
  if (item == nullptr) return -1;
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].item == item) return static_cast<int>(i);
  }
  return -1;
}

const SourceRow* CSourcePage::RowAt(int row) const {
  if (list_ == nullptr || !list_->IsValidRow(row)) return nullptr;
  const quintptr tag = list_->GetRowTag(row);
  return tag < rows_.size() ? &rows_[tag] : nullptr;
}

const SourceRow* CSourcePage::SelectedRow() const {
  return list_ != nullptr ? RowAt(list_->GetFirstSelItem()) : nullptr;
}

void CSourcePage::SetInfoLabels(const SourceInfoLabels& texts) {
  for (int i = 0; i < kInfoLabelCount; ++i) {
    auto* label = window_->FindControl<QLabel>(QStringLiteral("Label%1").arg(i + 1));
    if (label == nullptr) continue;
    const QString text = i < static_cast<int>(texts.size()) ? Text(texts[static_cast<size_t>(i)]) : QString();
    SetElidedText(label, text);
    // Facts that are not known leave no gap between those that are.
    label->setVisible(!text.isEmpty());
  }
}

void CSourcePage::ShowSourceInfo() {
  const SourceRow* row = SelectedRow();
  // The image files row: a scan takes every image, and the labels say so.
  if (row != nullptr && row->kind == SourceRowKind::kImageGroup) {
    SetInfoLabels(ImageGroupInfoTexts(window_->Sources(), MessagesLookup()));
    return;
  }
  // Disk rows leave the labels as they are.
  if (row == nullptr || !row->HasItem()) return;
  window_->Sources().Select(row->item);
  window_->SetHasSourceSelection(true);
  for (const char* name : {"BtnAdvanceScan", "TabFileType"}) {
    if (auto* control = window_->FindControl(QString::fromLatin1(name))) control->setEnabled(true);
  }
  SetInfoLabels(SourceInfoTexts(*row->item, MessagesLookup()));
}

void CSourcePage::OnSourceDoubleClick(int rowIndex) {
  const SourceRow* row = RowAt(rowIndex);
  if (row == nullptr) return;
  // A row with children (a disk, the image files, an image of a whole disk) opens or closes.
  CListExUI::Node* node = list_->GetRowNode(rowIndex);
  if (node != nullptr && node->HasChildren()) {
    list_->ExpandNode(node, !node->expanded);
    return;
  }
  if (!row->HasItem()) return;
  if (window_->ImageMode() != 0) return;
  if (auto* scan = window_->FindControl<QAbstractButton>(QStringLiteral("BtnScan"))) {
    if (scan->isVisible() && scan->isEnabled()) scan->click();
  }
}

void CSourcePage::PrepareSourceList() {
  if (list_ == nullptr) return;
  const bool imagesShown = window_->ImageMode() == 0;
  SourceItem* preferred = window_->Sources().Selected();
  if (preferred == nullptr || (!imagesShown && preferred->IsImage())) {
    preferred = PreferredSelection(window_->Sources(), imagesShown);
  }
  window_->Sources().Select(preferred);
  RebuildRows();
  if (preferred == nullptr) list_->UnSelectAllItems();
}

// Never the working folder, which is "/" when the program was started from the menu.
QString CSourcePage::ImageDialogStart() const {
  return QString::fromStdString(FolderChooserStart(lastImageFolder_));
}

void CSourcePage::LoadImageFile() {
  const QString path = chooseImageFile ? chooseImageFile(window_, ImageDialogStart()) : QString();
  if (path.isEmpty()) return;
  lastImageFolder_ = QFileInfo(path).absolutePath().toStdString();
  const std::string refused = ImageRefusal(path.toStdString());
  if (!refused.empty()) {
    CMessageBox box;
    box.ShowMessage(MESSAGE_BOX_ERROR, window_, Text(refused), 450, 150);
    return;
  }
  // The image the user just chose is the source now, with its facts shown.
  const int row = AddImageFileRow(path.toStdString());
  if (row >= 0) list_->SelectSingleItem(row);  // its "itemselect" shows the facts
}

std::string CSourcePage::ImageRefusal(const std::string& path) {
  DeviceFile image;
  return ImageChoiceRefusal(path, image.OpenImageFile(path), MessagesLookup());
}

int CSourcePage::AddImageFileRow(const std::string& path) {
  if (!ImageRefusal(path).empty()) return -1;
  if (!QFileInfo(QString::fromStdString(path)).isFile()) return -1;
  SourceItem* item = window_->Sources().AddImage(path);
  if (item == nullptr) return -1;
  RebuildRows();  // the selected source stays selected
  return RowOfItem(item);
}

void CSourcePage::OnSourcesChanged(SourceItem* arrivedRemovable) {
  // A stick just plugged in is selected, unless a scan runs.
  if (arrivedRemovable != nullptr && !window_->IsScanning() &&
      (window_->ImageMode() == 0 || !arrivedRemovable->IsImage())) {
    window_->Sources().Select(arrivedRemovable);
  }
  RebuildRows();
  if (window_->Sources().Selected() == nullptr) {
    SetInfoLabels({});
    window_->SetHasSourceSelection(false);
  }
}
