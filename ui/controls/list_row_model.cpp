/*
 * Answers Qt's queries by reading the CListUI on each call and holds no row data of its own. The
 * list announces structural changes through the begin/end calls and content changes through
 * RowChanged and HeaderChanged, which make attached views refresh.
 */
#include "ui/controls/list_row_model.h"

#include "ui/controls/inline_markup.h"
#include "ui/controls/list_control.h"

ListRowModel::ListRowModel(CListUI* list) : QAbstractTableModel(list), list_(list) {}

int ListRowModel::rowCount(const QModelIndex& parent) const {
  // A valid parent has no children, which keeps the table flat.
  return parent.isValid() ? 0 : list_->GetChildCount();
}

int ListRowModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : list_->GetHeaderItemCount();
}

QVariant ListRowModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !list_->IsValidRow(index.row())) return {};
  const int row = index.row(), column = index.column();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
      const QString text = list_->ColumnTextForDrawing(row, column);
      return list_->ItemInfo().showHtml ? MarkupPlainText(text) : text;
    }
    case Qt::CheckStateRole:
      // An empty variant tells Qt the cell has no check box, unlike Qt::Unchecked, which means an
      // empty box.
      if (!list_->HasColumnCheckBox(row, column)) return {};
      return list_->IsColumnChecked(row, column) ? Qt::Checked : Qt::Unchecked;
    default:
      return {};
  }
}

QVariant ListRowModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // The range test must precede HeaderItem(), whose at() throws outside the header.
  if (orientation != Qt::Horizontal || section < 0 || section >= list_->GetHeaderItemCount()) return {};
  if (role == Qt::DisplayRole) return MarkupPlainText(list_->HeaderItem(section).text);
  return {};
}

// Qt::ItemIsSelectable is left out, since the list keeps its own selection set.
Qt::ItemFlags ListRowModel::flags(const QModelIndex& index) const {
  if (!index.isValid() || !list_->IsValidRow(index.row())) return Qt::NoItemFlags;
  return list_->Row(index.row()).IsEnabled() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

void ListRowModel::RowChanged(int row) {
  // Without columns the last index would be column -1, which is not a valid range.
  if (columnCount() == 0) return;
  emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void ListRowModel::HeaderChanged(int column) { emit headerDataChanged(Qt::Horizontal, column, column); }
