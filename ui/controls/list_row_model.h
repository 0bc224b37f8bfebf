#pragma once

#include <QAbstractTableModel>

class CListUI;

// The Qt model over a list's own row vector: the view asks it for the row and column counts,
// the delegate reads the rows from the list itself.
class ListRowModel : public QAbstractTableModel {
 public:
  explicit ListRowModel(CListUI* list);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The list changes its vector between these calls.
  using QAbstractTableModel::beginInsertRows;
  using QAbstractTableModel::beginInsertColumns;
  using QAbstractTableModel::beginRemoveRows;
  using QAbstractTableModel::beginResetModel;
  using QAbstractTableModel::endInsertRows;
  using QAbstractTableModel::endInsertColumns;
  using QAbstractTableModel::endRemoveRows;
  using QAbstractTableModel::endResetModel;
  void RowChanged(int row);
  void HeaderChanged(int column);

 private:
  CListUI* list_;
};
