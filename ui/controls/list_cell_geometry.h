#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

// The places of a cell's check box, icon and text: check box, icon and text from left to
// right inside the cell minus the list's text padding. Rectangles are left, top, right, bottom
// with right and bottom outside the rectangle; an empty rectangle has right <= left.
struct KitRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool IsEmpty() const { return right <= left || bottom <= top; }
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool Contains(QPoint p) const { return p.x() >= left && p.x() < right && p.y() >= top && p.y() < bottom; }
  QRect ToQRect() const { return QRect(left, top, right - left, bottom - top); }
  static KitRect FromQRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }
};

struct ListCellGeometry {
  KitRect cell, textCell, check, icon, text;
};

ListCellGeometry ComputeCellGeometry(const KitRect& cell, const QMargins& padding, bool hasCheckBox,
                                     QSize checkSize, bool hasIcon, QSize iconSize);
