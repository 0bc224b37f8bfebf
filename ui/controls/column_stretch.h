#pragma once
// Columns that take the room a list is given: at its layout's width every column has the width
// it was made with; a wider list (a maximized window) shares the extra among the chosen
// columns in proportion to their widths, so long names and reasons are cut only where the
// window leaves no room. A narrower one keeps the widths and scrolls.
#include <QObject>
#include <vector>

class QTableView;

class CColumnStretch : public QObject {
 public:
  // Follows the view's viewport from now on (the object is the view's child). `widths` are
  // the columns' widths at the layout's size; `stretching` the columns that grow.
  CColumnStretch(QTableView* view, std::vector<int> widths, std::vector<int> stretching);

  // A column's width at the layout's size from now on (a text that changed its need).
  void SetWidth(int column, int width);

  // The column widths for a viewport of `available` pixels.
  static std::vector<int> WidthsFor(const std::vector<int>& widths,
                                    const std::vector<int>& stretching, int available);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Apply();

  QTableView* view_;
  // Kept apart from the view: the filter also sees the viewport's events while the view is
  // being destroyed, when the view may no longer be asked for anything.
  QObject* viewport_;
  std::vector<int> widths_;
  std::vector<int> stretching_;
};
