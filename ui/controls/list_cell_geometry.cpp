#include "ui/controls/list_cell_geometry.h"

namespace {

// A box of `size` at `left`, centred in the text cell's height; right and bottom are clipped
// to the text cell, and a side that would cross its opposite is set onto it.
KitRect PlaceBox(const KitRect& textCell, int left, QSize size) {
  KitRect box;
  box.left = left;
  box.top = textCell.top + (textCell.Height() - size.height()) / 2;
  box.right = qMin(left + size.width(), textCell.right);
  box.bottom = qMin(box.top + size.height(), textCell.bottom);
  if (box.right < box.left) box.right = box.left;
  if (box.bottom < box.top) box.bottom = box.top;
  return box;
}

}  // namespace

ListCellGeometry ComputeCellGeometry(const KitRect& cell, const QMargins& padding, bool hasCheckBox,
                                     QSize checkSize, bool hasIcon, QSize iconSize) {
  ListCellGeometry g;
  g.cell = cell;
  g.textCell = {cell.left + padding.left(), cell.top + padding.top(), cell.right - padding.right(),
                cell.bottom - padding.bottom()};
  g.check = {g.textCell.left, g.textCell.top, g.textCell.left, g.textCell.top};
  g.icon = g.check;
  g.text = g.textCell;
  if (g.textCell.IsEmpty()) return g;
  if (hasCheckBox) g.check = PlaceBox(g.textCell, g.textCell.left, checkSize);
  if (hasIcon) g.icon = PlaceBox(g.textCell, g.check.IsEmpty() ? g.textCell.left : g.check.right + 2, iconSize);
  if (!g.icon.IsEmpty()) g.text.left = g.icon.right + 2;
  else if (!g.check.IsEmpty()) g.text.left = g.check.right + 2;
  g.text.left = qMin(g.text.left, g.textCell.right);
  return g;
}
