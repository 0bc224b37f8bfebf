#pragma once

#include <QHeaderView>
#include <QTableView>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ui/controls/control_notification.h"
#include "ui/controls/list_cell_geometry.h"
#include "ui/controls/list_item_info.h"

class CListUI;
class ListRowModel;

// The row kinds of the lists; the names are the type names the windows test rows by.
enum class ListRowKind : uint8_t { LabelElement, TextElement, ImageTextElement, ImageTextNode };
const char* ListRowTypeName(ListRowKind kind);

struct ListColumnImages {
  QString icon, selectedIcon, unchecked, checked;
};

// What a row holds beyond its inline bits; allocated only for rows that get a text, an image,
// a name or a node. Rows whose texts come from the list's text provider never need it.
struct ListRowCells {
  std::vector<QString> texts;
  std::vector<int32_t> formats;  // -1: the list's format with single-line
  std::vector<ListColumnImages> images;
  QString name, userData;
  void* node = nullptr;  // the tree node of a tree-list row (owned by the tree)
};

// Check boxes can sit in the first 16 columns (the lists use column 0).
constexpr int kMaxCheckBoxColumns = 16;

// One row of a list. No widget: the list keeps its rows in one vector and draws them through
// a delegate. 24 bytes a row.
class ListRow {
 public:
  quintptr Tag() const { return tag_; }
  ListRowKind Kind() const { return kind_; }
  QString ColumnText(int column) const;  // the stored text; null when the row has none
  bool HasColumnCheckBox(int column) const { return InMask(column) && (checkBoxes_ >> column & 1u); }
  bool IsColumnChecked(int column) const { return InMask(column) && (checked_ >> column & 1u); }
  bool IsSelected() const { return flags_ & kSelected; }
  bool IsEnabled() const { return !(flags_ & kDisabled); }
  bool IsVisible() const { return !(flags_ & (kHidden | kHiddenByParent)); }
  const ListRowCells* Cells() const { return cells_.get(); }

 private:
  friend class CListUI;
  enum : uint8_t { kSelected = 1, kDisabled = 2, kHidden = 4, kHiddenByParent = 8, kExpanded = 16 };
  ListRowCells& EnsureCells();
  static bool InMask(int column) { return column >= 0 && column < kMaxCheckBoxColumns; }

  quintptr tag_ = 0;
  std::unique_ptr<ListRowCells> cells_;
  uint16_t checkBoxes_ = 0;  // bit c: column c has a check box
  uint16_t checked_ = 0;
  ListRowKind kind_ = ListRowKind::ImageTextElement;
  uint8_t flags_ = 0;
};

// The caller's row comparison: negative, zero or positive when a sorts before, with or after b.
using ListItemCompareFunc = int (*)(const ListRow& a, const ListRow& b, void* context);

// Supplies cell texts in place of stored ones (a list of a million found files keeps only the
// record pointer in each row).
class IListTextProvider {
 public:
  virtual ~IListTextProvider() = default;
  virtual QString GetItemText(const CListUI& list, const ListRow& row, int rowIndex, int column) const = 0;
};

// One header column: its name is what windows route "headerclick" by.
struct ListHeaderItem {
  QString name, text, userData, image;
  int width = 0;
  qintptr tag = 0;
  bool visible = true;
};

// Draws header items with their skin image and their inline-markup text.
class CListHeaderUI : public QHeaderView {
  Q_OBJECT
 public:
  explicit CListHeaderUI(CListUI* list);

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

 private:
  CListUI* list_;
};

// A list with a set of selected rows, kept in the order of selection; sorting through a
// caller's comparison; rows with texts, icons and a check box per column.
class CListUI : public QTableView {
  Q_OBJECT
 public:
  explicit CListUI(QWidget* parent = nullptr);
  ~CListUI() override;

  ListItemInfo* GetItemInfo() { return &info_; }
  const ListItemInfo& ItemInfo() const { return info_; }

  // Header.
  int AddHeaderItem(const QString& name, const QString& text, int width);
  int GetHeaderItemCount() const { return static_cast<int>(header_.size()); }
  int FindHeaderItem(const QString& name) const;
  const ListHeaderItem& HeaderItem(int column) const { return header_.at(column); }
  void SetHeaderItemText(int column, const QString& text);
  void SetHeaderItemImage(int column, const QString& image);
  void SetHeaderItemTag(int column, qintptr tag);
  void SetHeaderItemUserData(int column, const QString& userData);
  void SetHeaderItemVisible(int column, bool visible);
  CListHeaderUI* GetListHeader() const { return headerView_; }

  // Rows. Appending keeps the selection; inserting and moving clear it; removing keeps the
  // selection of the other rows.
  virtual int AddChild(ListRowKind kind = ListRowKind::ImageTextElement, quintptr tag = 0);
  int AddRows(std::span<const quintptr> tags, ListRowKind kind = ListRowKind::ImageTextElement,
              uint16_t checkBoxColumns = 0);
  virtual bool InsertChild(int index, ListRowKind kind = ListRowKind::ImageTextElement, quintptr tag = 0);
  bool MoveChild(int from, int to);
  virtual bool RemoveChildAt(int index);
  virtual void RemoveAllChildren();
  int GetChildCount() const { return static_cast<int>(rows_.size()); }
  const ListRow& Row(int index) const { return rows_.at(index); }
  bool IsValidRow(int index) const { return index >= 0 && index < GetChildCount(); }

  // Row contents; out-of-range rows and columns are ignored.
  void SetColumnText(int row, int column, const QString& text, int32_t format = -1);
  QString GetColumnText(int row, int column) const;  // provider's or stored text
  void SetColumnIcon(int row, int column, const QString& image) { SetColumnImage(row, column, image, &ListColumnImages::icon); }
  void SetColumnSelectedIcon(int row, int column, const QString& image) {
    SetColumnImage(row, column, image, &ListColumnImages::selectedIcon);
  }
  void SetColumnUncheckedImage(int row, int column, const QString& image) {
    SetColumnImage(row, column, image, &ListColumnImages::unchecked);
  }
  void SetColumnCheckedImage(int row, int column, const QString& image) {
    SetColumnImage(row, column, image, &ListColumnImages::checked);
  }
  QString GetColumnIcon(int row, int column) const { return GetColumnImage(row, column, &ListColumnImages::icon); }
  QString GetColumnSelectedIcon(int row, int column) const {
    return GetColumnImage(row, column, &ListColumnImages::selectedIcon);
  }
  QString GetColumnUncheckedImage(int row, int column) const {
    return GetColumnImage(row, column, &ListColumnImages::unchecked);
  }
  QString GetColumnCheckedImage(int row, int column) const { return GetColumnImage(row, column, &ListColumnImages::checked); }
  // An equal image is left alone; a null image for a cell without one changes nothing.
  void SetColumnImage(int row, int column, const QString& image, QString ListColumnImages::*which);
  QString GetColumnImage(int row, int column, QString ListColumnImages::*which) const;
  void SetColumnCheckBox(int row, int column, bool has);
  void SetColumnChecked(int row, int column, bool checked);
  bool HasColumnCheckBox(int row, int column) const;
  bool IsColumnChecked(int row, int column) const;
  // Images every row without its own uses in a column (big lists need no per-row images).
  void SetColumnDefaultImages(int column, const ListColumnImages& images);
  void SetRowTag(int row, quintptr tag);
  quintptr GetRowTag(int row) const;
  void SetRowName(int row, const QString& name);
  QString GetRowName(int row) const;
  void SetRowUserData(int row, const QString& data);
  QString GetRowUserData(int row) const;
  void SetRowEnabled(int row, bool enabled);
  void SetRowVisible(int row, bool visible);           // the row's own visibility
  bool IsRowVisible(int row) const;                    // own and parent-set visibility
  bool IsRowSelected(int row) const;
  // Repaints a row after changes that do not repaint by themselves (check marks).
  void RefreshRow(int row) { if (IsValidRow(row)) UpdateRow(row); }
  // A fixed height for every row; without one a row is the font's height, the text padding
  // and 8 pixels.
  void SetFixedRowHeight(int height);
  ListRowKind GetRowKind(int row) const;
  QString GetRowTypeName(int row) const;

  // Geometry of a row's cells, in viewport pixels.
  ListCellGeometry GetCellGeometry(int row, int column) const;
  // The column under the point (viewport pixels) or -1; flags 2, plus 4 on its check box.
  int HitTestColumn(int row, QPoint point, int* flags) const;
  // The link of an html row under the point, counted over the row's columns (at most 8), or -1.
  int HitTestLink(int row, QPoint point) const;

  // Selection set.
  int GetFirstSelItem() const;
  bool SelectSingleItem(int index, bool takeFocus = false);
  bool SelectMultiItem(int index, bool takeFocus = false);
  bool UnSelectItem(int index);
  void SelectAllItems();
  void UnSelectAllItems();
  // Adds every selectable row from `from` to `to` (either order); the Shift click.
  void SelectRange(int from, int to);
  int GetSelectItemCount() const { return static_cast<int>(selection_.size()); }
  int GetNextSelItem(int index) const;
  int GetMinSelectedIndex() const;
  int GetMaxSelectedIndex() const;
  const std::vector<int>& GetSelection() const { return selection_; }
  void SetSingleSelect(bool single);
  bool IsSingleSelect() const { return singleSelect_; }
  void SetScrollSelect(bool on) { scrollSelect_ = on; }

  bool ExpandRow(int index, bool expand);
  int GetExpandedRow() const { return expandedRow_; }

  // A stable sort: rows whose keys compare equal keep their order. Leaves nothing selected.
  int SortItems(ListItemCompareFunc compare, void* context);

  IListTextProvider* GetTextProvider() const { return provider_; }
  void SetTextProvider(IListTextProvider* provider);

  // Skin attributes ("multipleitem", "itemcheckimgsize", ...); false for an unknown name.
  virtual bool ApplyAttribute(const QString& name, const QString& value);

  int HotRow() const { return hotRow_; }
  QString ColumnTextForDrawing(int row, int column) const;
  // The cell's own format, else the list's with single-line.
  uint32_t CellFormat(int row, int column) const;
  QString EffectiveColumnImage(int row, int column, QString ListColumnImages::*which) const;
  bool IsColumnShown(int column) const;

 signals:
  void notified(const ControlNotification& notification);

 protected:
  // Row mechanics without the tree rules of subclasses.
  bool InsertRowAt(int index, ListRowKind kind, quintptr tag);
  bool RemoveRowAt(int index);
  void RemoveAllRows();
  void* RowNode(int row) const;
  void SetRowNode(int row, void* node);
  void SetRowInternVisible(int row, bool visible);  // visibility set by a parent row
  // Called after rows from `first` on changed their index.
  virtual void OnRowsRenumbered(int first);
  void Notify(const QString& type, int row = -1, qintptr wParam = 0, qintptr lParam = 0);
  bool IsSelectable(int index) const;

  bool event(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  void ApplyClickRules(int row, bool ctrl, bool shift, bool rightButton);
  void SelectByArrow(int target, int step, int fallback);
  // Space: the selected rows' first check box takes the opposite of the first selected row's
  // mark, each row as if its box had been clicked. False when no selected row has a box.
  bool ToggleSelectedChecks();
  bool SelectRowFlag(int index, bool selected);
  void ApplyRowHidden(int row);
  void ReapplyHiddenRows();
  void UpdateRow(int row);
  void ColumnsChanged();
  void ApplyRowHeight();
  ListColumnImages* RowImages(int row, int column, bool create);
  const ListColumnImages* FindRowImages(int row, int column) const;
  int NearestSelectable(int from, int step) const;

  ListItemInfo info_;
  bool scrollSelect_ = false;
  bool singleSelect_ = false;
  std::vector<int> selection_;
  int expandedRow_ = -1;
  IListTextProvider* provider_ = nullptr;
  std::vector<ListHeaderItem> header_;
  std::vector<ListColumnImages> columnDefaults_;
  std::vector<ListRow> rows_;
  int hiddenRows_ = 0;
  int hotRow_ = -1;
  int anchorRow_ = -1;
  int fixedRowHeight_ = 0;
  ListRowModel* model_;
  CListHeaderUI* headerView_;

  friend class ListRowModel;
};
