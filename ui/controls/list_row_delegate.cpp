/*
 * Draws one cell at a time, with row state, colours, geometry and texts read from the CListUI
 * rather than from the Qt model. paint() fills the state background first, then layers check box,
 * icon and text over it, and finishes with the column line. Nothing is cached here, so each
 * repaint shows the list's current state; the model index supplies only the row and column
 * numbers.
 */
#include "ui/controls/list_row_delegate.h"

#include <QApplication>
#include <QPainter>

#include "ui/controls/inline_markup.h"
#include "ui/controls/list_control.h"
#include "ui/controls/skin_image.h"

// Where bits conflict, right wins over centre and bottom over vertical centre; with none set the
// result is left and top. For example 0x6 (kTextRight | kTextVCenter) gives AlignRight |
// AlignVCenter.
Qt::Alignment AlignmentOfFormat(uint32_t format) {
  Qt::Alignment a = (format & kTextRight) ? Qt::AlignRight : (format & kTextCenter) ? Qt::AlignHCenter : Qt::AlignLeft;
  a |= (format & kTextBottom) ? Qt::AlignBottom : (format & kTextVCenter) ? Qt::AlignVCenter : Qt::AlignTop;
  return a;
}

ListRowDelegate::ListRowDelegate(CListUI* list) : QStyledItemDelegate(list), list_(list) {}

QSize ListRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  const ListItemInfo& info = list_->ItemInfo();
  return QSize(0, option.fontMetrics.height() + info.textPadding.top() + info.textPadding.bottom() + 8);
}

// Runs once per cell, so a row image is drawn into each cell's rectangle, not stretched over the
// whole row. The states exclude each other in the order disabled, selected, hot, normal.
void ListRowDelegate::PaintBackground(QPainter& painter, const QRect& rect, int row) const {
  const ListItemInfo& info = list_->ItemInfo();
  const ListRow& r = list_->Row(row);
  QRgb color = info.bkColor;
  QString image = info.bkImage;
  // Colour 0 has zero alpha, so the fill below is skipped for rows 1, 3, 5 and so on; the normal
  // image stays, and a state colour still replaces the 0.
  if (info.alternateBk && row % 2 == 1) color = 0;  // only even rows take the background colour
  if (!r.IsEnabled()) {
    color = info.disabledBkColor;
    image = info.disabledImage;
  } else if (r.IsSelected()) {
    color = info.selectedBkColor;
    image = info.selectedImage;
  } else if (list_->HotRow() == row) {
    color = info.hotBkColor;
    image = info.hotImage;
  }
  if (qAlpha(color) != 0) painter.fillRect(rect, QColor::fromRgba(color));
  if (!image.isEmpty()) DrawSkinImage(painter, rect, image);
  if (info.showHLine && qAlpha(info.lineColor) != 0)
    painter.fillRect(QRect(rect.left(), rect.bottom() - 1, rect.width(), 1), QColor::fromRgba(info.lineColor));
}

void ListRowDelegate::PaintCheckBox(QPainter& painter, const QRect& rect, int row, int column) const {
  const bool checked = list_->IsColumnChecked(row, column);
  const QString image = list_->EffectiveColumnImage(row, column, checked ? &ListColumnImages::checked
                                                                         : &ListColumnImages::unchecked);
  // A true result means the skin image was drawn and ends the work here.
  if (DrawSkinImage(painter, rect, image)) return;
  // Without a skin image the style's own indicator stands in.
  QStyleOptionButton box;
  box.rect = rect;
  box.state = QStyle::State_Enabled | (checked ? QStyle::State_On : QStyle::State_Off);
  QApplication::style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, &painter, list_);
}

void ListRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const int row = index.row(), column = index.column();
  // Row() uses a checked at() that throws on a bad index, so a stale index must stop here.
  if (!list_->IsValidRow(row)) return;
  const ListItemInfo& info = list_->ItemInfo();
  const ListRow& r = list_->Row(row);
  // Paired with restore() at the end, because the text branch changes the painter's font and pen;
  // an early return in between would leak them into the next cell.
  painter->save();
  PaintBackground(*painter, option.rect, row);
  const bool imageRow = r.Kind() == ListRowKind::ImageTextElement || r.Kind() == ListRowKind::ImageTextNode;
  // Image-text rows skip columns hidden in the header; plain text rows draw them.
  if (!imageRow || list_->IsColumnShown(column)) {
    const ListCellGeometry g = list_->GetCellGeometry(row, column);
    if (imageRow && r.HasColumnCheckBox(column) && !g.check.IsEmpty())
      PaintCheckBox(*painter, g.check.ToQRect(), row, column);
    if (imageRow && !g.icon.IsEmpty()) {
      const QString icon = list_->EffectiveColumnImage(
          row, column, r.IsSelected() ? &ListColumnImages::selectedIcon : &ListColumnImages::icon);
      DrawSkinImage(*painter, g.icon.ToQRect(), icon);
    }
    // Later tests override earlier ones, giving the same precedence as the background: a disabled
    // row that is also selected and hot gets disabledTextColor.
    QRgb color = info.textColor;
    if (list_->HotRow() == row) color = info.hotTextColor;
    if (r.IsSelected()) color = info.selectedTextColor;
    if (!r.IsEnabled()) color = info.disabledTextColor;
    const QString text = list_->ColumnTextForDrawing(row, column);
    const uint32_t format = list_->CellFormat(row, column);
    // Plain rows show no check box or icon, so they use the textCell rectangle instead of the one
    // used for image rows.
    const QRect textRect = (imageRow ? g.text : g.textCell).ToQRect();
    if (!text.isEmpty() && !textRect.isEmpty()) {
      // Label rows go through markup even when showHtml is off. This path does no eliding; the
      // format contributes only its alignment.
      if (info.showHtml || r.Kind() == ListRowKind::LabelElement) {
        DrawMarkup(painter, textRect, ParseMarkup(text), option.font, QColor::fromRgba(color),
                   AlignmentOfFormat(format));
      } else {
        painter->setFont(option.font);
        painter->setPen(QColor::fromRgba(color));
        const QString shown = (format & kTextEndEllipsis)
                                  ? option.fontMetrics.elidedText(text, Qt::ElideRight, textRect.width())
                                  : text;
        painter->drawText(textRect, AlignmentOfFormat(format) | Qt::TextSingleLine, shown);
      }
    }
  }
  // The last header column gets no line: with three columns, lines follow columns 0 and 1.
  if (info.showVLine && qAlpha(info.lineColor) != 0 && column < list_->GetHeaderItemCount() - 1)
    painter->fillRect(QRect(option.rect.right(), option.rect.top(), 1, option.rect.height()),
                      QColor::fromRgba(info.lineColor));
  painter->restore();
}
