#pragma once

#include <QStyledItemDelegate>

class CListUI;

// Paints the cells of a list's rows: background by state, check box, icon and text placed as
// the list's geometry gives them, and the grid lines.
class ListRowDelegate : public QStyledItemDelegate {
 public:
  explicit ListRowDelegate(CListUI* list);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  void PaintBackground(QPainter& painter, const QRect& rect, int row) const;
  void PaintCheckBox(QPainter& painter, const QRect& rect, int row, int column) const;
  CListUI* list_;
};

// Qt's alignment for a cell format.
Qt::Alignment AlignmentOfFormat(uint32_t format);
