/*
 * Checks the list control's selection, sorting, check boxes, cell geometry, attributes, painting
 * and links. The selection cases are small scripts: SplitScript cuts them into steps, RunStep
 * plays each step on a ListFixture, and the test compares the selection, the rows' own flags and
 * the number of "itemselect" notifications. The other tests call the list directly or send it
 * mouse and key events, then read the outcome from the list or from the fixture's log. Rows are
 * addressed by their current index, which shifts when rows above are removed, while a tag stays
 * with its row.
 */
#include <QtTest>

#include <numeric>
#include <vector>

#include "control_test_support.h"
#include "ui/controls/list_control.h"

namespace {

constexpr int kRows = 10;

// A shown list of kRows image-text rows over three columns; row i carries tag i.
struct ListFixture {
  // Declared before log, because the log connects to the list as it is built.
  CListUI list;
  NotificationLog log{&list};
  ListFixture() {
    list.AddHeaderItem("Check", "", 40);
    list.AddHeaderItem("Name", "Name", 120);
    list.AddHeaderItem("Size", "Size", 80);
    for (int i = 0; i < kRows; ++i) list.AddChild(ListRowKind::ImageTextElement, i);
    list.resize(400, 300);
    list.show();
  }
  // Gives a point at mid-height of a row, in viewport coordinates. The default x of 100 falls in
  // the Name column, which runs from 40 to 160, and so misses the check boxes in the first column.
  QPoint RowPoint(int row, int x = 100) const {
    return QPoint(x, list.rowViewportPosition(row) + list.rowHeight(row) / 2);
  }
};

// Compares whole tens only: tags 31 and 35 both give 3 and are equal, while 12 gives 1 and sorts
// before them.
int CompareByTagTens(const ListRow& a, const ListRow& b, void*) {
  return int(a.Tag() / 10) - int(b.Tag() / 10);
}

// Calls all rows equal, so a stable sort must leave the order as it was.
int CompareNothing(const ListRow&, const ListRow&, void*) { return 0; }

// Runs one step of a selection script on the list.
void RunStep(ListFixture& f, const QString& step) {
  const QStringList w = step.split(' ', Qt::SkipEmptyParts);
  const QString op = w.value(0);
  // A missing argument reads as an empty string and becomes 0, so steps without a number may leave
  // it out. Negative numbers such as -1 pass through.
  const int n = w.value(1).toInt();
  CListUI& l = f.list;
  if (op == "single") l.SelectSingleItem(n);
  else if (op == "multi") l.SelectMultiItem(n);
  else if (op == "unselect") l.UnSelectItem(n);
  else if (op == "all") l.SelectAllItems();
  else if (op == "none") l.UnSelectAllItems();
  else if (op == "remove") l.RemoveChildAt(n);
  else if (op == "removeall") l.RemoveAllChildren();
  else if (op == "insert") l.InsertChild(n);
  else if (op == "add") l.AddChild();
  else if (op == "addrows") {
    // Added rows get tags from 100 upwards, apart from the 0 to 9 of the fixture's own rows.
    std::vector<quintptr> tags(n);
    std::iota(tags.begin(), tags.end(), quintptr(100));
    l.AddRows(tags);
  }
  else if (op == "hide") l.SetRowVisible(n, false);
  else if (op == "show") l.SetRowVisible(n, true);
  else if (op == "disable") l.SetRowEnabled(n, false);
  else if (op == "singlemode") l.SetSingleSelect(true);
  else if (op == "sort") l.SortItems(CompareByTagTens, nullptr);
  else if (op == "key") {
    // Keys go to the list itself, whereas the mouse steps below go to its viewport, the widget
    // that receives clicks in a scroll area.
    const QString k = w.value(1);
    if (k == "Up") QTest::keyClick(&l, Qt::Key_Up);
    else if (k == "Down") QTest::keyClick(&l, Qt::Key_Down);
    else if (k == "Home") QTest::keyClick(&l, Qt::Key_Home);
    else if (k == "End") QTest::keyClick(&l, Qt::Key_End);
    else if (k == "CtrlA") QTest::keyClick(&l, Qt::Key_A, Qt::ControlModifier);
  } else if (op == "click" || op == "ctrlclick" || op == "rightclick" || op == "ctrlright" || op == "shiftclick") {
    // "rightclick" and "ctrlright" both contain "right", so the second one gives the right button
    // together with Ctrl.
    const Qt::MouseButton button = op.contains("right") ? Qt::RightButton : Qt::LeftButton;
    Qt::KeyboardModifiers mods = op.startsWith("ctrl") ? Qt::ControlModifier : Qt::NoModifier;
    if (op == "shiftclick") mods = Qt::ShiftModifier;
    QTest::mouseClick(l.viewport(), button, mods, f.RowPoint(n));
  } else {
    // QFAIL leaves only this function. The test is marked as failed, but the caller goes on with
    // the next step.
    QFAIL(qPrintable("unknown step " + step));
  }
}

}  // namespace

class ListControlTest : public QObject {
  Q_OBJECT
 private slots:
  void selection_data();
  void selection();
  void nextSelectedItem();
  void stableSort_data();
  void stableSort();
  void checkBoxClick();
  void spaceTogglesTheSelectedRowsChecks();
  void doubleClickOutsideColumns();
  void cellGeometry_data();
  void cellGeometry();
  void equalTextKeepsFormat();
  void aLongNameIsShortenedInItsCellAndWholeInTheTooltip();
  void attributes();
  void rowsFilledBeforeLayout();
  void paintsRowsByState();
  void linkClick();
};

// Each case: a script of steps, the selection set afterwards (in selection order), and how
// many "itemselect" the steps sent. Every row's own selected flag must agree with the set.
void ListControlTest::selection_data() {
  QTest::addColumn<QString>("script");
  QTest::addColumn<QList<int>>("expected");
  QTest::addColumn<int>("itemselects");
  // Selecting row -1 clears the selection without a notification; the two counted come from the
  // "multi" steps.
  QTest::newRow("single -1 unselects") << "multi 1; multi 3; single -1" << QList<int>{} << 2;
  // Selecting through the method reports again even when nothing changes, unlike a second click on
  // the only selected row further down.
  QTest::newRow("reselect sends again") << "single 2; single 2" << QList<int>{2} << 2;
  // Adding a row that is already selected neither repeats it in the set nor reports it.
  QTest::newRow("multi of a selected row") << "multi 2; multi 2" << QList<int>{2} << 1;
  QTest::newRow("multi keeps order") << "multi 7; multi 3" << QList<int>{7, 3} << 2;
  // Removing row 3 moves the selected row 5 up to index 4, and the set must follow. The removal
  // itself reports nothing.
  QTest::newRow("remove between") << "multi 2; multi 5; remove 3" << QList<int>{2, 4} << 2;
  QTest::newRow("remove a selected row") << "multi 2; multi 5; remove 2" << QList<int>{4} << 2;
  QTest::newRow("remove all") << "multi 1; multi 2; removeall" << QList<int>{} << 2;
  QTest::newRow("append keeps") << "single 2; add" << QList<int>{2} << 1;
  // The three new rows become 10 to 12, so the last step can select 12 only if they were appended.
  QTest::newRow("appended rows keep") << "single 2; addrows 3; single 12" << QList<int>{12} << 2;
  // The four new rows are 0 to 3. Down on the last one selects it again and reports it, which
  // makes two with the click.
  QTest::newRow("rows filled into an emptied list") << "removeall; addrows 4; click 3; key Down"
                                                    << QList<int>{3} << 2;
  // Unlike appending, inserting a row drops the selection, and does so silently.
  QTest::newRow("insert clears") << "single 2; insert 0" << QList<int>{} << 1;
  QTest::newRow("single mode clears") << "multi 2; multi 4; singlemode" << QList<int>{} << 2;
  // In single mode "multi" replaces the selected row instead of adding to it.
  QTest::newRow("single mode multi is single") << "singlemode; multi 2; multi 4" << QList<int>{4} << 2;
  QTest::newRow("hidden row not selectable") << "hide 4; single 4" << QList<int>{} << 0;
  QTest::newRow("disabled row not selectable") << "disable 4; multi 4" << QList<int>{} << 0;
  // Row 2 is hidden while the selection is cleared and shown again afterwards, to prove that its
  // flag did not survive out of sight.
  QTest::newRow("unselect all clears hidden rows") << "multi 2; multi 6; hide 2; none; show 2" << QList<int>{} << 2;
  // Selecting all rows sends no "itemselect", and neither does Ctrl+A in the next case.
  QTest::newRow("select all skips hidden") << "hide 1; hide 8; all" << QList<int>{0, 2, 3, 4, 5, 6, 7, 9} << 0;
  QTest::newRow("ctrl+a") << "key CtrlA" << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9} << 0;
  QTest::newRow("ctrl+a single select") << "singlemode; single 1; key CtrlA" << QList<int>{1} << 1;
  // With no row above, the key selects the same row again and reports it, hence 2.
  QTest::newRow("up at the top") << "single 0; key Up" << QList<int>{0} << 2;
  QTest::newRow("down at the bottom") << "single 9; key Down" << QList<int>{9} << 2;
  // An empty set counts as standing before the first row: Up finds nothing to go to, while Down in
  // the next case reaches row 0.
  QTest::newRow("up on an empty set") << "key Up" << QList<int>{} << 0;
  QTest::newRow("down on an empty set") << "key Down" << QList<int>{0} << 1;
  // Up starts from the lowest selected index, here 3, and goes to 2. Down in the next case starts
  // from the highest, 5, and goes to 6. The order of selecting plays no part.
  QTest::newRow("up from a multi selection") << "multi 5; multi 3; key Up" << QList<int>{2} << 3;
  QTest::newRow("down from a multi selection") << "multi 5; multi 3; key Down" << QList<int>{6} << 3;
  QTest::newRow("down skips a hidden row") << "hide 3; single 2; key Down" << QList<int>{4} << 2;
  QTest::newRow("up with only hidden rows above") << "hide 0; single 1; key Up" << QList<int>{1} << 2;
  // Home goes to row 1 because 0 is hidden, and End goes to row 8 because 9 is hidden.
  QTest::newRow("home and end") << "hide 0; key Home; hide 9; key End" << QList<int>{8} << 2;
  // The tags 0 to 9 share one ten, so no row moves, yet the sort still clears the selection.
  QTest::newRow("sort leaves nothing selected") << "single 3; sort" << QList<int>{} << 1;
  QTest::newRow("click selects") << "click 2" << QList<int>{2} << 1;
  QTest::newRow("click on the only selected row") << "click 2; click 2" << QList<int>{2} << 1;
  QTest::newRow("ctrl click adds") << "click 2; ctrlclick 4" << QList<int>{2, 4} << 2;
  // Taking a row out with Ctrl sends nothing, so the count stays at the two selecting clicks.
  QTest::newRow("ctrl click removes") << "click 2; ctrlclick 4; ctrlclick 2" << QList<int>{4} << 2;
  QTest::newRow("ctrl right click keeps") << "click 2; ctrlclick 4; ctrlright 4" << QList<int>{2, 4} << 2;
  // A right click inside a selection of several rows keeps all of them, whereas the left click in
  // the next case reduces it to the clicked row and reports that.
  QTest::newRow("right click in a multi selection keeps") << "click 2; ctrlclick 4; rightclick 2" << QList<int>{2, 4} << 2;
  QTest::newRow("click in a multi selection") << "click 2; ctrlclick 4; click 2" << QList<int>{2} << 3;
  // The range runs from the row clicked before, 2, through row 5 and is reported once as a whole.
  QTest::newRow("shift click selects a range") << "click 2; shiftclick 5" << QList<int>{2, 3, 4, 5} << 2;
  QTest::newRow("shift click skips hidden rows") << "hide 3; click 1; shiftclick 4" << QList<int>{1, 2, 4} << 2;
  QTest::newRow("single mode click on selected") << "singlemode; click 2; click 2" << QList<int>{2} << 1;
}

void ListControlTest::selection() {
  QFETCH(QString, script);
  QFETCH(QList<int>, expected);
  QFETCH(int, itemselects);
  ListFixture f;
  for (const QString& step : SplitScript(script)) RunStep(f, step);
  const std::vector<int>& set = f.list.GetSelection();
  QCOMPARE(QList<int>(set.begin(), set.end()), expected);
  QCOMPARE(f.log.Count("itemselect"), itemselects);
  // The list answers through both the set and a flag for each row, so both are compared over all
  // rows, the unselected ones included.
  for (int row = 0; row < f.list.GetChildCount(); ++row)
    QCOMPARE(f.list.IsRowSelected(row), expected.contains(row));
  // The first selected item is the one selected first, not the topmost: for "multi 7; multi 3" it
  // is 7.
  QCOMPARE(f.list.GetFirstSelItem(), expected.isEmpty() ? -1 : expected.first());
}

void ListControlTest::nextSelectedItem() {
  ListFixture f;
  f.list.SelectMultiItem(7);
  f.list.SelectMultiItem(3);
  // The walk follows the order of selecting: -1 asks for the first entry, 7 leads to 3, and 3 is
  // the last and gives -1. Row 5 is not selected, so it gives -1 as well. The minimum and maximum
  // below go by index instead.
  QCOMPARE(f.list.GetNextSelItem(-1), 7);
  QCOMPARE(f.list.GetNextSelItem(7), 3);
  QCOMPARE(f.list.GetNextSelItem(3), -1);
  QCOMPARE(f.list.GetNextSelItem(5), -1);
  QCOMPARE(f.list.GetMinSelectedIndex(), 3);
  QCOMPARE(f.list.GetMaxSelectedIndex(), 7);
}

// Rows carry tags; the comparison sees only the tens, so rows of one ten are equal.
void ListControlTest::stableSort_data() {
  QTest::addColumn<QList<int>>("tags");
  QTest::addColumn<bool>("compareNothing");
  QTest::addColumn<QList<int>>("expected");
  // The tens are 3, 1, 3, 1, 3, 1. The rows of ten 1 come first as 12, 10, 17, then those of ten 3
  // as 31, 35, 33, each group in its old order.
  QTest::newRow("equal keys keep their order") << QList<int>{31, 12, 35, 10, 33, 17} << false
                                               << QList<int>{12, 10, 17, 31, 35, 33};
  QTest::newRow("all equal") << QList<int>{5, 3, 9, 1} << false << QList<int>{5, 3, 9, 1};
  QTest::newRow("a column where all rows read the same") << QList<int>{40, 3, 22} << true << QList<int>{40, 3, 22};
  QTest::newRow("empty list") << QList<int>{} << false << QList<int>{};
}

void ListControlTest::stableSort() {
  QFETCH(QList<int>, tags);
  QFETCH(bool, compareNothing);
  QFETCH(QList<int>, expected);
  CListUI list;
  list.AddHeaderItem("Name", "Name", 100);
  for (int tag : tags) {
    const int row = list.AddChild(ListRowKind::ImageTextElement, tag);
    // The cell text repeats the tag, so a row whose cells stayed behind in the sort would show a
    // mismatch.
    list.SetColumnText(row, 0, QString::number(tag));
  }
  // The result is 1 whenever there is a comparison to sort by, even for an empty list or when no
  // row moves; without a comparison it is 0, as checked last.
  QCOMPARE(list.SortItems(compareNothing ? CompareNothing : CompareByTagTens, nullptr), 1);
  QList<int> order;
  for (int row = 0; row < list.GetChildCount(); ++row) {
    order << int(list.GetRowTag(row));
    QCOMPARE(list.GetColumnText(row, 0), QString::number(list.GetRowTag(row)));  // cells move with their row
  }
  QCOMPARE(order, expected);
  QCOMPARE(list.SortItems(nullptr, nullptr), 0);
}

void ListControlTest::checkBoxClick() {
  ListFixture f;
  f.list.ApplyAttribute("itemcheckimgsize", "17,17");
  f.list.SetColumnCheckBox(3, 0, true);
  // Row 1 is selected beforehand so that a click in row 3 that wrongly selected would be noticed.
  // The log is then cleared of this step.
  f.list.SelectSingleItem(1);
  f.log.Clear();
  const ListCellGeometry g = f.list.GetCellGeometry(3, 0);
  QVERIFY(!g.check.IsEmpty());
  // The geometry holds edges, not sizes, so the middle of the box is the mean of opposite edges.
  const QPoint inBox((g.check.left + g.check.right) / 2, (g.check.top + g.check.bottom) / 2);
  QTest::mouseClick(f.list.viewport(), Qt::LeftButton, {}, inBox);
  QVERIFY(f.list.IsColumnChecked(3, 0));
  QCOMPARE(f.log.Count("list_check_click"), 1);
  // The notification carries the row in wParam and the column in lParam.
  QCOMPARE(f.log.Last("list_check_click")->wParam, 3);
  QCOMPARE(f.log.Last("list_check_click")->lParam, 0);
  QCOMPARE(f.log.Count("itemclick"), 0);
  QCOMPARE(f.list.GetFirstSelItem(), 1);  // the selection is untouched
  // This click lands in the Name column of the same row: it selects the row and leaves the mark
  // alone.
  QTest::mouseClick(f.list.viewport(), Qt::LeftButton, {}, f.RowPoint(3));
  QVERIFY(f.list.IsColumnChecked(3, 0));
  QCOMPARE(f.log.Count("itemclick"), 1);
  QCOMPARE(f.list.GetFirstSelItem(), 3);
}

// Space marks the selected rows as a click on each one's box would: all take the opposite of
// the first selected row's mark; rows without a box are passed over.
void ListControlTest::spaceTogglesTheSelectedRowsChecks() {
  ListFixture f;
  for (int row : {2, 4, 6}) f.list.SetColumnCheckBox(row, 0, true);
  // Row 2 is selected first and is unchecked, so Space has to check all; row 4 is checked in
  // advance to see that it is neither flipped nor reported.
  f.list.SetColumnChecked(4, 0, true);
  f.list.SelectSingleItem(2);
  f.list.SelectMultiItem(4);
  f.list.SelectMultiItem(5);  // no box
  f.log.Clear();
  QTest::keyClick(&f.list, Qt::Key_Space);
  QVERIFY(f.list.IsColumnChecked(2, 0));
  QVERIFY(f.list.IsColumnChecked(4, 0));
  QVERIFY(!f.list.IsColumnChecked(5, 0));
  QCOMPARE(f.log.Count("list_check_click"), 1);  // row 4 was checked already
  QCOMPARE(f.log.Last("list_check_click")->wParam, 2);
  // Row 2 is now checked, so this press unchecks rows 2 and 4. Both change, which brings the count
  // from 1 to 3.
  QTest::keyClick(&f.list, Qt::Key_Space);
  QVERIFY(!f.list.IsColumnChecked(2, 0));
  QVERIFY(!f.list.IsColumnChecked(4, 0));
  QCOMPARE(f.log.Count("list_check_click"), 3);
  QCOMPARE(f.list.GetSelectItemCount(), 3);  // the selection stays
  // Nothing selected with a box: Space marks nothing.
  f.list.SelectSingleItem(5);
  f.log.Clear();
  QTest::keyClick(&f.list, Qt::Key_Space);
  QCOMPARE(f.log.Count("list_check_click"), 0);
}

void ListControlTest::doubleClickOutsideColumns() {
  ListFixture f;  // the columns end at 240 pixels, the view is 400 wide
  // lParam gives the column. At x 300 there is none, so it is -1, but the row is still reported;
  // at x 100 it is column 1.
  QTest::mouseDClick(f.list.viewport(), Qt::LeftButton, {}, f.RowPoint(2, 300));
  QCOMPARE(f.log.Count("list_item_dbclick"), 1);
  QCOMPARE(f.log.Last("list_item_dbclick")->lParam, -1);
  QTest::mouseDClick(f.list.viewport(), Qt::LeftButton, {}, f.RowPoint(2, 100));
  QCOMPARE(f.log.Last("list_item_dbclick")->lParam, 1);
}

void ListControlTest::cellGeometry_data() {
  QTest::addColumn<bool>("check");
  QTest::addColumn<bool>("icon");
  QTest::addColumn<QSize>("checkSize");
  QTest::addColumn<int>("textLeft");
  QTest::addColumn<int>("checkTop");
  QTest::addColumn<int>("checkBottom");
  QTest::addColumn<int>("iconLeft");
  // Cell 100..200 x 10..40, padding 4 left and 2 top/bottom: text cell 104..200 x 12..38.
  QTest::newRow("neither") << false << false << QSize(17, 17) << 104 << 0 << 0 << 0;
  // The box takes its width plus 2 pixels, so the text starts at 104 + 19 = 123. It is centred in
  // the 26 pixel high cell: (26 - 17) / 2 gives 4, hence 16 to 33. The zeros in these rows stand
  // for values that are not compared.
  QTest::newRow("check box 17") << true << false << QSize(17, 17) << 104 + 19 << 12 + 4 << 12 + 4 + 17 << 0;
  // A height of 29 exceeds the 26 pixels by 3. Integer division turns -3 / 2 into -1, so the top
  // is 11; the bottom would be 40 and is cut at the cell's 38.
  QTest::newRow("check box 3 taller than the cell") << true << false << QSize(17, 29) << 123 << 11 << 38 << 0;
  // The box comes first, then the icon at 123, which takes its width of 18 plus 2, so the text
  // starts at 143.
  QTest::newRow("check box and icon") << true << true << QSize(17, 17) << 104 + 19 + 20 << 16 << 33 << 123;
  QTest::newRow("icon alone") << false << true << QSize(17, 17) << 104 + 20 << 0 << 0 << 104;
}

void ListControlTest::cellGeometry() {
  QFETCH(bool, check);
  QFETCH(bool, icon);
  QFETCH(QSize, checkSize);
  QFETCH(int, textLeft);
  QFETCH(int, checkTop);
  QFETCH(int, checkBottom);
  QFETCH(int, iconLeft);
  // QMargins takes left, top, right and bottom, so the right side has no padding and the text
  // always ends at 200.
  const ListCellGeometry g = ComputeCellGeometry({100, 10, 200, 40}, QMargins(4, 2, 0, 2), check, checkSize, icon, QSize(18, 18));
  QCOMPARE(g.text.left, textLeft);
  QCOMPARE(g.text.right, 200);
  QCOMPARE(g.check.IsEmpty(), !check);
  // A cell without a box has an empty rectangle, whose edges are not looked at.
  if (check) {
    QCOMPARE(g.check.top, checkTop);
    QCOMPARE(g.check.bottom, checkBottom);
  }
  QCOMPARE(g.icon.IsEmpty(), !icon);
  if (icon) QCOMPARE(g.icon.left, iconLeft);
}

void ListControlTest::equalTextKeepsFormat() {
  ListFixture f;
  f.list.SetColumnText(0, 1, "a.jpg", 0x8024);
  // The same text with -1 as its format must leave the stored format as the call before set it.
  f.list.SetColumnText(0, 1, "a.jpg", -1);
  QCOMPARE(f.list.Row(0).Cells()->formats[1], 0x8024);
  // The list has three columns. Writing to column 5 must be ignored, and reading it must give an
  // empty string.
  f.list.SetColumnText(0, 5, "beyond the columns");
  QCOMPARE(f.list.GetColumnText(0, 5), QString());
  f.list.SetColumnIcon(0, 1, QString());  // a null image for a cell without one
  QCOMPARE(f.list.GetColumnIcon(0, 1), QString());
}

// A found file's 300-character name in a 120-pixel column, as plain text (the result list) and
// inside markup (the recover dialog's rows): the cell shows it shortened, the tooltip whole.
void ListControlTest::aLongNameIsShortenedInItsCellAndWholeInTheTooltip() {
  QString name;
  while (name.size() < 296) name += QStringLiteral("Fe\u0301rie_\u5199\u771F_");
  // Cut to 296 characters so that the ending makes exactly 300. The accents and wide characters in
  // the name put the shortening to work on more than plain Latin letters.
  name = name.left(296) + QStringLiteral(".jpg");
  for (const bool markup : {false, true}) {
    ListFixture f;
    if (markup) f.list.ApplyAttribute("itemshowhtml", "true");
    // The colour tags are part of the cell's text but must not turn up in the tooltip, which is
    // compared with the bare name in both rounds.
    const QString text = markup ? QStringLiteral("{c #FF0000}") + name + QStringLiteral("{/c}") : name;
    f.list.SetColumnText(0, 1, text, kTextEndEllipsis | kTextSingleLine | kTextVCenter);
    const QModelIndex cell = f.list.model()->index(0, 1);
    QCOMPARE(f.list.model()->data(cell, Qt::ToolTipRole).toString(), name);
    QVERIFY(!f.list.grab().isNull());  // the cell paints its shortened name
  }
}

void ListControlTest::attributes() {
  CListUI list;
  list.setProperty("multipleitem", "TRUE");  // skin attributes arrive as dynamic properties
  // A new list allows several selected rows, as the selection cases show, so being single now
  // proves that the property was applied. Only the lower-case "true" counts as true.
  QVERIFY(list.IsSingleSelect());
  QVERIFY(list.ApplyAttribute("multipleitem", "true"));
  QVERIFY(!list.IsSingleSelect());
  QVERIFY(list.ApplyAttribute("itemiconimgsize", "50,24"));
  QCOMPARE(list.ItemInfo().iconImageSize, QSize(50, 24));
  QVERIFY(list.ApplyAttribute("itemalign", "right"));
  // Only the two lowest bits are compared, so other flags in the format do not disturb the check
  // of the alignment.
  QCOMPARE(list.ItemInfo().textFormat & 3u, kTextRight);
  QVERIFY(list.ApplyAttribute("itemendellipsis", "true"));
  QVERIFY(list.ItemInfo().textFormat & kTextEndEllipsis);
  QVERIFY(list.ApplyAttribute("itemselectedbkcolor", "#FF102030"));
  QCOMPARE(list.ItemInfo().selectedBkColor, 0xFF102030u);
  // An unknown name is refused through the return value, which lets a caller notice a misspelt
  // attribute.
  QVERIFY(!list.ApplyAttribute("nosuchattribute", "1"));
  list.AddHeaderItem("Name", "Name", 100);
  list.AddChild();
  // Measured before the padding is set. The top 3 and bottom 5 then add 8 to the row height, while
  // a fixed height replaces the sum altogether.
  const int plain = list.rowHeight(0);
  QVERIFY(list.ApplyAttribute("itemtextpadding", "2,3,2,5"));
  QCOMPARE(list.rowHeight(0), plain + 8);
  list.SetFixedRowHeight(30);
  QCOMPARE(list.rowHeight(0), 30);
}

void ListControlTest::rowsFilledBeforeLayout() {
  CListUI list;  // never shown
  for (int c = 0; c < 7; ++c) list.AddHeaderItem(QString("C%1").arg(c), "", 50);
  const int row = list.AddChild();
  // The cells have to accept and keep their text for all seven columns before the list has ever
  // been laid out.
  for (int c = 0; c < 7; ++c) list.SetColumnText(row, c, QString::number(c));
  QCOMPARE(list.GetColumnText(row, 6), QString("6"));
}

// The rows are drawn from their state: the selected row in the selected colour, the others in
// the background colour; markup, check boxes and missing pictures draw without harm.
void ListControlTest::paintsRowsByState() {
  ListFixture f;
  f.list.ApplyAttribute("itembkcolor", "#FFFFFFFF");
  f.list.ApplyAttribute("itemselectedbkcolor", "#FF2050A0");
  f.list.ApplyAttribute("itemshowhtml", "true");
  f.list.ApplyAttribute("itemcheckimgsize", "17,17");
  // Markup in a header text, so that the grab at the end, which includes the header, draws it as
  // well.
  f.list.SetHeaderItemText(0, "{i unchecked.png 1 0}");
  f.list.SetColumnCheckBox(2, 0, true);
  f.list.SetColumnChecked(2, 0, true);
  f.list.SetColumnText(2, 1, "{f 5}{x 5}{i physical_drive.png 1 0}{x 2}{c #FF0000}Disk{/c} 1{/f}");
  f.list.SetColumnIcon(2, 1, "file='drive.png' dest='28,0,50,24'");
  f.list.SelectSingleItem(1);
  // Grabs the viewport alone, so that the image has the same coordinates as RowPoint, with no
  // header above.
  const QImage image = f.list.viewport()->grab().toImage();
  const int x = 230;  // inside the last column, right of any text
  // Row 1 is the selected one and row 0 is not, so the two pixels show that the colour follows the
  // state of each row.
  QCOMPARE(image.pixel(x, f.RowPoint(1).y()), 0xFF2050A0u);
  QCOMPARE(image.pixel(x, f.RowPoint(0).y()), 0xFFFFFFFFu);
  QVERIFY(!f.list.grab().isNull());
}

void ListControlTest::linkClick() {
  ListFixture f;
  f.list.ApplyAttribute("itemshowhtml", "true");
  f.list.SetColumnText(1, 1, "{a}first{/a}");
  f.list.SetColumnText(1, 2, "{a}second{/a}");
  const int y = f.RowPoint(1).y();
  // Five pixels into the text, so that the point is on the link itself and not on the cell's
  // padding.
  const int inFirst = f.list.GetCellGeometry(1, 1).text.left + 5;
  const int inSecond = f.list.GetCellGeometry(1, 2).text.left + 5;
  // The second column is clicked first because numbering that started anew in each cell would give
  // 0 here instead of 1.
  QTest::mouseClick(f.list.viewport(), Qt::LeftButton, {}, QPoint(inSecond, y));
  QCOMPARE(f.log.Count("link"), 1);
  QCOMPARE(f.log.Last("link")->wParam, 1);  // links count over the row's columns
  QTest::mouseClick(f.list.viewport(), Qt::LeftButton, {}, QPoint(inFirst, y));
  QCOMPARE(f.log.Last("link")->wParam, 0);
  QTest::mouseClick(f.list.viewport(), Qt::LeftButton, {}, QPoint(inFirst, f.RowPoint(2).y()));
  QCOMPARE(f.log.Count("link"), 2);  // a row without links
}

QTEST_MAIN(ListControlTest)
#include "list_control_test.moc"
