/*
 * Sets the header's section widths anew each time the viewport is resized or SetWidth() changes a
 * column. Apply() always starts from the stored layout widths, not from the current sections, so
 * repeated resizes add up no rounding errors and a shrunken view gets its old widths back.
 */
#include "ui/controls/column_stretch.h"

#include <QEvent>
#include <QHeaderView>
#include <QTableView>
#include <algorithm>
#include <numeric>

CColumnStretch::CColumnStretch(QTableView* view, std::vector<int> widths, std::vector<int> stretching)
    : QObject(view), view_(view), viewport_(view->viewport()), widths_(std::move(widths)),
      stretching_(std::move(stretching)) {
  // Qt's own stretching of the last section would compete for the same extra room.
  view_->horizontalHeader()->setStretchLastSection(false);
  view_->viewport()->installEventFilter(this);
  Apply();
}

std::vector<int> CColumnStretch::WidthsFor(const std::vector<int>& widths,
                                           const std::vector<int>& stretching, int available) {
  std::vector<int> out = widths;
  const int total = std::accumulate(widths.begin(), widths.end(), 0);
  int base = 0;
  for (int c : stretching) {
    if (c >= 0 && c < static_cast<int>(widths.size())) base += widths[static_cast<size_t>(c)];
  }
  const int extra = available - total;
  if (extra <= 0 || base <= 0) return out;
  int given = 0;
  int last = -1;
  for (int c : stretching) {
    if (c < 0 || c >= static_cast<int>(widths.size())) continue;
    // Widths 50, 100, 200 with columns 1 and 2 stretching and 451 available: extra is 101 and base
    // 300, so they gain 33 and 67, and the last one takes the remaining 1, giving 50, 133, 268.
    // The product is made in 64 bits so that it cannot overflow an int.
    const int more = static_cast<int>(static_cast<long long>(extra) * widths[static_cast<size_t>(c)] / base);
    out[static_cast<size_t>(c)] += more;
    given += more;
    last = c;
  }
  if (last >= 0) out[static_cast<size_t>(last)] += extra - given;  // what rounding left
  return out;
}

void CColumnStretch::SetWidth(int column, int width) {
  if (column < 0 || column >= static_cast<int>(widths_.size())) return;
  widths_[static_cast<size_t>(column)] = width;
  Apply();
}

bool CColumnStretch::eventFilter(QObject* watched, QEvent* event) {
  if (watched == viewport_ && event->type() == QEvent::Resize) Apply();
  return QObject::eventFilter(watched, event);
}

void CColumnStretch::Apply() {
  QHeaderView* header = view_->horizontalHeader();
  // The header keeps no section below its minimum: counted at that width, the stretched
  // columns leave no pixel over the view's width (which would bring a scroll bar).
  std::vector<int> base = widths_;
  // Raised in a copy only, so widths_ keeps what was asked for.
  for (int& width : base) width = std::max(width, header->minimumSectionSize());
  const std::vector<int> widths = WidthsFor(base, stretching_, view_->viewport()->width());
  for (size_t c = 0; c < widths.size() && static_cast<int>(c) < header->count(); ++c) {
    // Sections that already fit are left alone, so a pass with the same result changes nothing.
    if (header->sectionSize(static_cast<int>(c)) != widths[c]) header->resizeSection(static_cast<int>(c), widths[c]);
  }
}
